// The radiometer's calibration store "ravidozizo.ini" from outside. Byte 0: bit 0 the
// decimal separator ("," or "."), bits 1-2 the instrument's section name; the rest is the
// file. No calibration read holds a number that is not finite; written into a new store and
// read again, every calibration comes back with the values written (to the 15 digits the
// store keeps), and so after a second write; deleting one calibration's keys takes it and
// nothing else away; the store's folder holds nothing but the store.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "UAnalyseBgr.h"
#include "UCalibrStore.h"
#include "UNumbers.h"

namespace {

using fuzz::Fail;

namespace fs = std::filesystem;
using namespace zplug;

const char* const kSections[] = {"31512", "Radiometer one", "radiometer ONE", "K 7 \xB0"};

// A calibration as the store keeps it: every number to 15 digits.
std::string Describe(const TCalibr& c) {
  std::string text = FormatGeneral(c.Day, 15, '.') + "|" + FormatGeneral(c.Temp, 15, '.') + "|" +
                     std::to_string(c.UseTemp);
  for (const auto& k : c.Items) {
    text += "|" + std::to_string(k->FilterNumber);
    for (double v : {k->A, k->B, k->N, k->D, k->S, k->TempCoef}) text += ";" + FormatGeneral(v, 15, '.');
  }
  return text;
}

std::vector<std::string> Describe(const TBgrData& data) {
  std::vector<std::string> out;
  for (const auto& c : data.Calibrations) out.push_back(Describe(*c));
  return out;
}

void CheckFinite(const TBgrData& data) {
  for (const auto& c : data.Calibrations) {
    if (!std::isfinite(c->Day) || c->Day != std::trunc(c->Day) || !std::isfinite(c->Temp))
      Fail("a calibration day or temperature that is no finite number");
    for (const auto& k : c->Items)
      for (double v : {k->A, k->B, k->N, k->D, k->S, k->TempCoef})
        if (!std::isfinite(v)) Fail("a coefficient that is no finite number");
  }
}

// Loads the section from the store at `path`.
void Load(TBgrData& data, const std::string& section, const std::string& path) {
  SetCalibrationStorePath(path);
  data.SectionName = section;
  LoadCalibrations(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  DecimalSeparator = (data[0] & 1) ? ',' : '.';
  const std::string section = kSections[(data[0] >> 1) & 3];
  const std::string input = fuzz::WriteScratch("ravidozizo-in.ini", fuzz::AsText(data + 1, size - 1));
  const fs::path folder = fs::path(fuzz::ScratchDir()) / "store";
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  const std::string store = (folder / "ravidozizo.ini").string();

  TBgrData read;
  Load(read, section, input);
  CheckFinite(read);
  const std::vector<std::string> expected = Describe(read);

  SetCalibrationStorePath(store);
  std::string error;
  for (const auto& c : read.Calibrations)
    if (!SaveCalibration(section, *c, &error)) Fail("a calibration read cannot be saved: " + error);
  TBgrData again;
  Load(again, section, store);
  CheckFinite(again);
  if (Describe(again) != expected) Fail("the calibrations read back differ");
  for (const auto& c : again.Calibrations)
    if (!SaveCalibration(section, *c, &error)) Fail("a second save failed: " + error);
  TBgrData third;
  Load(third, section, store);
  if (Describe(third) != expected) Fail("the calibrations differ after a second save");

  if (!read.Calibrations.empty()) {
    // The dialog's Delete: the keys of the first calibration's day go, the others stay.
    const TCalibr& first = *read.Calibrations.front();
    std::vector<int> filters;
    for (const auto& k : first.Items) filters.push_back(k->FilterNumber);
    if (!DeleteCalibrationKeys(section, static_cast<long>(first.Day), filters, &error)) Fail("a delete failed: " + error);
    TBgrData rest;
    Load(rest, section, store);
    if (Describe(rest) != std::vector<std::string>(expected.begin() + 1, expected.end()))
      Fail("deleting one calibration changed the others");
  }

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  if (!names.empty() && names != std::vector<std::string>{"ravidozizo.ini"}) Fail("more than the store was written");
  SetCalibrationStorePath("");
  DecimalSeparator = '.';
  return 0;
}
