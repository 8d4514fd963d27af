// A calibration file of the Langley plug-in ("calibr<site>.cal") from outside: read, written
// into the calibration folder and read again gives the same calibrations, a second write the
// same bytes, and nothing but the file lands in the folder. Every coefficient field of every
// filter can be asked for.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "FuzzSupport.h"
#include "UCalibration.h"

namespace {

using fuzz::Fail;

namespace fs = std::filesystem;

bool Same(const std::vector<TCalibr>& a, const std::vector<TCalibr>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].DateKey != b[i].DateKey || a[i].Coefs != b[i].Coefs) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path folder = fs::path(fuzz::ScratchDir()) / "langley";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  const std::string input = fuzz::WriteScratch("calibr-in.cal", fuzz::AsText(data, size));

  std::vector<TCalibr> read;
  if (!LoadCalibrations(input, read)) Fail("a readable file could not be read");
  for (const TCalibr& c : read) {
    if (c.DateKey.find_first_of("\r\n") != std::string::npos || c.Coefs.find_first_of("\r\n") != std::string::npos)
      Fail("a line break inside a calibration");
    for (int i = 0; i < 12; ++i) (void)GetField(c.Coefs, i, ' ');
  }

  const std::string file = CalibrationFileName((folder / "Calibration").string() + "/", 7);
  std::string error;
  if (!SaveCalibrations(file, read, &error)) Fail("what was read cannot be written: " + error);
  std::string first;
  if (!ReadFileBytes(file, first)) Fail("the written file cannot be read");
  std::vector<TCalibr> again;
  if (!LoadCalibrations(file, again)) Fail("the written file cannot be loaded");
  if (!Same(read, again)) Fail("the calibrations read back differ");
  if (!SaveCalibrations(file, again, &error)) Fail("a second write failed: " + error);
  std::string second;
  if (!ReadFileBytes(file, second) || second != first) Fail("a second write gave other bytes");

  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  if (names != std::vector<std::string>{(folder / "Calibration").string(), file})
    Fail("something besides the calibration file was written");
  return 0;
}
