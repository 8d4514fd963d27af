// A K7 file from outside through the batch conversion ("-ASCII"), and through the reading
// of a K7 file that the window does: parse, rebuild the image, read it back.
#include <cstdlib>
#include <filesystem>

#include "FuzzSupport.h"
#include "UCmdLine.h"
#include "UK7File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::LoadStandardDefinitions();
  const std::string k7 = fuzz::WriteScratch("input.k7", fuzz::AsText(data, size));
  static const std::string out = [] {
    const std::string dir = fuzz::ScratchDir() + "tables";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  ConvertK7ToAscii(k7, out);

  TK7File file(k7);
  if (file.RebuildData()) {
    // A rebuilt image reads back as the same records.
    const std::string rebuilt = fuzz::WriteScratch("rebuilt.k7", file.Data);
    TK7File again(rebuilt);
    if (again.Events.Count() != file.Events.Count()) std::abort();
  }
  return 0;
}
