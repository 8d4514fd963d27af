// Station parameters from outside: the first byte chooses which PAR folder file is fuzzed
// (the instrument's PAR file, the alias file "ParCorSP.dat" or "ParDesc.dat"; the others are
// our own), the next 256 bytes are the parameter block, the rest is the file's text.
#include <sys/stat.h>

#include <algorithm>

#include "AtomicFile.h"
#include "FuzzSupport.h"
#include "UParFile.h"
#include "UStaPar.h"
#include "UUtils.h"

namespace {

const std::string& ParFolder() {
  static const std::string folder = [] {
    const std::string dir = fuzz::ScratchDir() + "Par/";
    std::string bytes;
    ::mkdir(dir.c_str(), 0700);
    for (const char* name : {"SP000123.PAR", "ParCorSP.dat", "ParDesc.dat"})
      if (ReadFileBytes(std::string(ZOLT_SOURCE_DIR) + "/data/Par/" + name, bytes))
        WriteFileAtomic(dir + name, bytes);
    return dir;
  }();
  return folder;
}

std::string HexOf(std::string_view bytes) {
  std::string hex;
  for (unsigned char c : bytes) hex += ByteToHex(c);
  return hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& folder = ParFolder();
  const std::string_view rest = fuzz::AsText(data + 1, size - 1);
  const std::string_view block = rest.substr(0, std::min<size_t>(256, rest.size()));
  const std::string_view text = rest.substr(block.size());
  static const char* const names[] = {"SP000123.PAR", "ParCorSP.dat", "ParDesc.dat"};
  const std::string fuzzed = names[data[0] % 3];
  std::string original;
  ReadFileBytes(std::string(ZOLT_SOURCE_DIR) + "/data/Par/" + fuzzed, original);
  WriteFileAtomic(folder + fuzzed, text);

  TDecodQuarn decoder(folder);
  // The id of the block (bytes 128..135) as the K7 file reads it, and the one of our files.
  const std::string blockHex = HexOf(block);
  const std::string id = block.size() >= 136 ? std::string(block.substr(128, 8)) : std::string("SP000123");
  for (const std::string& which : {std::string("SP000123"), id}) {
    if (auto params = decoder.Decode(blockHex, which)) (void)params->Count();
    (void)decoder.ErrorString();
  }
  // The PAR file's own reader on the raw text, and writing values back into a block.
  TParFile file;
  file.LoadFromText(text);
  std::string hexBlock = blockHex + std::string(512 - std::min<size_t>(512, blockHex.size()), '0');
  for (const auto& line : file.Lines) {
    (void)line->WriteToBlock(hexBlock, 1.0);
    (void)line->Scale(12345);
  }
  WriteFileAtomic(folder + fuzzed, original);
  return 0;
}
