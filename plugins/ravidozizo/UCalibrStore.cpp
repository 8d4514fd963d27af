#include "UCalibrStore.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "UAnalyseBgr.h"
#include "UNumbers.h"
#include "UPlugUtils.h"
#include "UUtils.h"

namespace zplug {

namespace {

TCalibrationFiles& FilesOverride() {
  static TCalibrationFiles files;
  return files;
}

const char* StoreName = "ravidozizo.ini";

std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = xdg && *xdg ? xdg : std::string(std::getenv("HOME") ? std::getenv("HOME") : ".") + "/.config";
  return base + "/QUARN Ovrance/";
}

std::string DayKey(long day, const std::string& suffix) { return std::to_string(day) + "-" + suffix; }

// The file that holds the section for reading: the user's own, else the shared one; empty
// when neither does.
std::string FileHolding(const TCalibrationFiles& files, const std::string& section) {
  for (const std::string* path : {&files.Own, &files.Shared})
    if (!path->empty() && FileExists(*path) && TIniFile(*path).SectionExists(section)) return *path;
  return {};
}

// A section read from the shared file becomes the user's own before its first change.
void AdoptSharedSection(const TCalibrationFiles& files, const std::string& section, TMemIniFile& own) {
  const std::string from = FileHolding(files, section);
  if (from.empty() || from == files.Own) return;
  TMemIniFile shared(from);
  for (const std::string& key : shared.ReadSection(section))
    own.WriteString(section, key, shared.ReadString(section, key, ""));
}

// Runs the writes on the store read whole into memory, then writes it back whole in one
// step: the adopted shared section and the change land together or not at all. A failure
// is reported through `error` and leaves the file as it was.
template <class Writes>
bool WriteStore(const std::string& section, std::string* error, Writes writes) {
  if (!IsValidSectionName(section)) {
    if (error) *error = "The instrument has no name to keep its calibrations under.";
    return false;
  }
  try {
    const TCalibrationFiles files = CalibrationFiles();
    std::filesystem::create_directories(std::filesystem::path(files.Own).parent_path());
    TMemIniFile ini(files.Own);
    // A file that is there but cannot be read is never replaced: its contents would be lost.
    if (ini.ReadFailed()) {
      if (error) *error = "Unable to write to " + files.Own + " (the file cannot be read)";
      return false;
    }
    AdoptSharedSection(files, section, ini);
    writes(ini);
    return ini.UpdateFile(error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace

TCalibrationFiles CalibrationFilesFor(const std::string& programDir,
                                      const std::function<bool(const std::string& path)>& canWrite) {
  const std::string besideProgram = programDir + StoreName;
  if (canWrite(programDir) && (!FileExists(besideProgram) || canWrite(besideProgram)))
    return {besideProgram, {}};
  return {UserConfigFolder() + StoreName, besideProgram};
}

TCalibrationFiles CalibrationFiles() {
  if (!FilesOverride().Own.empty()) return FilesOverride();
  return CalibrationFilesFor(ProgramDir(),
                             [](const std::string& path) { return ::access(path.c_str(), W_OK) == 0; });
}

std::string CalibrationStorePath() {
  return CalibrationFiles().Own;
}

void SetCalibrationStorePath(const std::string& path, const std::string& sharedPath) {
  FilesOverride() = {path, path.empty() ? std::string() : sharedPath};
}

bool IsValidSectionName(const std::string& name) {
  return !name.empty() && name.find_first_of("\r\n]") == std::string::npos;
}

void LoadCalibrations(TBgrData& data) {
  data.Calibrations.clear();
  if (!IsValidSectionName(data.SectionName)) return;
  const std::string path = FileHolding(CalibrationFiles(), data.SectionName);
  if (path.empty()) return;
  TMemIniFile ini(path);
  for (const std::string& key : ini.ReadSection(data.SectionName)) {
    const size_t dash = key.find('-');
    if (dash == std::string::npos) continue;
    int32_t day = 0;
    if (!TryStrToInt(key.substr(0, dash), day)) continue;
    const std::string suffix = key.substr(dash + 1, 10);
    const std::string value = ini.ReadString(data.SectionName, key, "");
    if (SameText(suffix, "TEMP")) {
      data.FindOrAddCalibr(day)->Temp = StrToFloatDefAnySep(value, 29);
    } else if (SameText(suffix, "USETEMP")) {
      data.FindOrAddCalibr(day)->UseTemp = StrToIntDef(value, 0) != 0;
    } else {
      int32_t number = 0;
      if (!TryStrToInt(suffix, number)) continue;
      // One record per filter and day: a second key that names the same filter ("38912-04"
      // beside "38912-4") is not read, as the radiance only ever uses the first record and
      // a save writes one key per filter.
      TCalibr* c = data.FindOrAddCalibr(day);
      if (c->FindCoef(number)) continue;
      TCoef* k = c->AddCoef(number);
      const TStringList fields = SplitString(value, ';', false, true);
      if (fields.size() > 5) {
        double* targets[6] = {&k->A, &k->B, &k->N, &k->D, &k->S, &k->TempCoef};
        for (int i = 0; i < 6; ++i) *targets[i] = StrToFloatDefAnySep(fields[static_cast<size_t>(i)], 0);
      }
    }
  }
}

bool SaveCalibration(const std::string& section, const TCalibr& calibration, std::string* error) {
  const long day = static_cast<long>(std::trunc(calibration.Day));
  return WriteStore(section, error, [&](TMemIniFile& ini) {
    for (const auto& k : calibration.Items) {
      const double values[6] = {k->A, k->B, k->N, k->D, k->S, k->TempCoef};
      std::string text;
      for (int i = 0; i < 6; ++i) {
        if (i) text += ";";
        // A value that is no finite number is never written: it reads back as 0.
        text += std::isfinite(values[i]) ? FloatToStrDot(values[i]) : "0";
      }
      ini.WriteString(section, DayKey(day, std::to_string(k->FilterNumber)), text);
    }
    ini.WriteString(section, DayKey(day, "TEMP"), FormatGeneral(std::isfinite(calibration.Temp) ? calibration.Temp : 0));
    ini.WriteString(section, DayKey(day, "USETEMP"), calibration.UseTemp ? "1" : "0");
  });
}

bool DeleteCalibrationKeys(const std::string& section, long day, const std::vector<int>& filterNumbers,
                           std::string* error) {
  return WriteStore(section, error, [&](TMemIniFile& ini) {
    for (int n : filterNumbers) ini.DeleteKey(section, DayKey(day, std::to_string(n)));
    ini.DeleteKey(section, DayKey(day, "TEMP"));
    ini.DeleteKey(section, DayKey(day, "USETEMP"));
  });
}

bool WriteEmptyCalibrationKeys(const std::string& section, long day, const std::vector<int>& filterNumbers,
                               std::string* error) {
  return WriteStore(section, error, [&](TMemIniFile& ini) {
    for (int n : filterNumbers) ini.WriteString(section, DayKey(day, std::to_string(n)), "");
  });
}

}  // namespace zplug
