// K7 records from outside through both ways of writing ASCII tables: the batch conversion,
// which writes table lines straight from the record bytes, and the export of the file as
// the window loads it. Both must give the same tables, byte for byte.
//
// Input: two option bytes, an instrument byte, then (definition sets 4 to 7) the text of a
// scenario list up to a zero byte, then the records (or, with the instrument byte's bit 3,
// the whole image with its parameter block).
//   byte 0: bit 0 decimal values forced, 1 quoted dates, 2 leading zeros, 3 two-digit
//           years, 4 table headers, 5-7 the list separator
//   byte 1: bits 0-1 the time separator, 2-3 the date separator, 4 decimal comma,
//           5-7 the definition set: 0-3 data/Par, 4-7 the scenario list of the input with
//           the value descriptions of every kind of tests/fixtures/scn/every_kind.dat and
//           the instruments below
//   byte 2: bits 0-2 the instrument id of the block, 3 the input holds the whole image,
//           4 the records are patterns of many: each is repeated with bytes of its body
//           changed (more readings than an input holds), 5-7 how many times
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "AtomicFile.h"
#include "FuzzSupport.h"
#include "UDefinitions.h"
#include "UK7File.h"
#include "UNumbers.h"

namespace {

namespace fs = std::filesystem;

const char kInstruments[] =
    "T SP000123\nN \"One\"\nF 1,380,SUN,1\nF 2,10000,IR,3\nF 7,440,SUN,2\n"
    "T SP600000\nN \"Two\"\nF 1,1020,SUN,1\nF 3,870,IR,3\n";

const char* const kListSeparators[] = {",", ";", "", "::", "\t", " ", ",,", "|"};
const char* const kTimeSeparators[] = {":", "h", "", "::"};
const char* const kDateSeparators[] = {"/", "-", "", "//"};
const char* const kInstrumentIds[] = {"SP000123", "SP800001", "SP600000", "SP500001",
                                      "SP400001", "SP000000", "SP999999", ""};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files of a folder by name, with their bytes; the folder is emptied.
std::map<std::string, std::string> TakeFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files[entry.path().filename().string()] = Slurp(entry.path());
  for (const auto& [name, bytes] : files) fs::remove(folder / name);
  return files;
}

// A folder of the scratch folder, made on first use.
fs::path Folder(const std::string& name) {
  const fs::path path = fs::path(fuzz::ScratchDir()) / name;
  fs::create_directories(path);
  return path;
}

// The parameter block of an instrument: its type byte and, when given, its id at byte 128.
std::string Block(const std::string& id) {
  std::string block(256, '\0');
  block[0] = 1;
  for (size_t i = 0; i < id.size(); ++i) block[128 + i] = id[i];
  return block;
}

// Copies of each record, `times` times, with bytes of the body between the length and the
// end mark changed to other values, often to readings that have texts of their own; at
// most about half a megabyte.
std::string Repeated(std::string_view image, int times) {
  static const uint8_t kSpecial[] = {0x00, 0x01, 0x09, 0x0A, 0x7F, 0x80, 0x99, 0xF9, 0xFB, 0xFE, 0xFF};
  std::vector<std::string_view> records;
  TK7File::ForEachRecordBytes(image, [&](std::string_view record) { records.push_back(record); });
  std::string out(image.substr(0, std::min<size_t>(image.size(), 256)));
  uint32_t state = 1;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int k = 0; k < times && out.size() < (size_t{1} << 19); ++k) {
    for (std::string_view record : records) {
      std::string copy(record);
      for (size_t i = 2; i + 2 < copy.size(); ++i) {
        const uint32_t r = next();
        if (r % 4 == 0) copy[i] = static_cast<char>(r >> 4);
        else if (r % 4 == 1) copy[i] = static_cast<char>(kSpecial[(r >> 4) % sizeof kSpecial]);
      }
      out += copy;
    }
  }
  return out;
}

// A table name that stays a file of the folder.
bool PlainName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// Loads the definition set of the input; false when the input's types cannot be tables.
bool LoadDefinitions(int set, std::string_view scenarioList) {
  static int loaded = -1;
  if (set < 4) {
    if (loaded != 0) LoadDefinitionLists(std::string(ZOLT_SOURCE_DIR) + "/data/Par/");
    loaded = 0;
    return true;
  }
  const fs::path folder = Folder("definitions");
  static const bool written = [&] {
    // Value descriptions of every kind (date, time, filtered, measurement, none, unknown).
    fs::copy_file(std::string(ZOLT_SOURCE_DIR) + "/tests/fixtures/scn/every_kind.dat", folder / "ScnElList.dat",
                  fs::copy_options::overwrite_existing);
    WriteFileAtomic((folder / "InsList.dat").string(), kInstruments);
    return true;
  }();
  (void)written;
  WriteFileAtomic((folder / "ScnList.dat").string(), scenarioList);
  LoadDefinitionLists(folder.string() + "/");
  loaded = 1;
  if (!ScnList) return false;
  for (const auto& type : ScnList->Items)
    if (!PlainName(type->Name)) return false;
  return true;
}

void Report(const char* what, const std::string& table, const std::string& streamed, const std::string& loaded) {
  size_t at = 0;
  while (at < streamed.size() && at < loaded.size() && streamed[at] == loaded[at]) ++at;
  const size_t line = loaded.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = line == std::string::npos ? 0 : line + 1;
  std::fprintf(stderr, "tables differ (%s) in %s at byte %zu\n  streamed: %.200s\n  loaded:   %.200s\n", what,
               table.c_str(), at, streamed.substr(from, 200).c_str(), loaded.substr(from, 200).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::ScratchDir();
  std::string_view rest = fuzz::AsText(data + 3, size - 3);
  const int set = data[1] >> 5;
  std::string_view scenarioList;
  if (set >= 4) {
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos) return 0;
    scenarioList = rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
  if (!LoadDefinitions(set, scenarioList) || !ScnList) return 0;
  ScnList->ForceDisplayDecimalValue = data[0] & 1;
  ScnList->QuotedDateTime = data[0] & 2;
  ScnList->ShowZeroDate = data[0] & 4;
  ScnList->Year4Digits = !(data[0] & 8);
  const bool header = data[0] & 16;
  ScnList->SepList = kListSeparators[data[0] >> 5];
  ScnList->SepTime = kTimeSeparators[data[1] & 3];
  ScnList->SepDate = kDateSeparators[(data[1] >> 2) & 3];
  DecimalSeparator = (data[1] & 16) ? ',' : '.';

  std::string image = (data[2] & 8) ? std::string(rest) : Block(kInstrumentIds[data[2] & 7]) + std::string(rest);
  if (data[2] & 16) image = Repeated(image, 4 << (data[2] >> 5));
  const std::string k7 = fuzz::WriteScratch("input.k7", image);
  const fs::path streamedDir = Folder("streamed"), loadedDir = Folder("loaded");

  std::string why;
  const bool streamedOk = ExportK7ImageASCII(image, (streamedDir / "t.k7").string(), header, &why);
  TK7File loaded(k7);
  const bool loadedOk = loaded.ExportASCII((loadedDir / "t.k7").string(), header, &why);
  const auto streamed = TakeFiles(streamedDir);
  const auto expected = TakeFiles(loadedDir);
  DecimalSeparator = '.';
  if (streamedOk != loadedOk) {
    std::fprintf(stderr, "one export failed: streamed %d, loaded %d: %s\n", streamedOk, loadedOk, why.c_str());
    std::abort();
  }
  if (!streamedOk) return 0;
  for (const auto& [name, bytes] : expected) {
    const auto it = streamed.find(name);
    if (it == streamed.end()) {
      std::fprintf(stderr, "table %s missing from the streamed export\n", name.c_str());
      std::abort();
    }
    if (it->second != bytes) {
      Report("bytes", name, it->second, bytes);
      std::abort();
    }
  }
  if (streamed.size() != expected.size()) {
    for (const auto& [name, bytes] : streamed)
      if (!expected.count(name)) std::fprintf(stderr, "table %s only in the streamed export\n", name.c_str());
    std::abort();
  }
  return 0;
}
