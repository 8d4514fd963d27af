#include "UCalibrStore.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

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

// The user's file marks each section it keeps in this layout with this key (a key without
// "-" is no calibration key). A section without it was copied whole from the site's file
// by an earlier version of the plug-in, and then stood for the whole section: it is read
// so, alone, until its next change records the site's days it hid.
const char* LayerMark = "Overlay";
// A site's day the user deleted: "Deleted.<day>", which hides the site's keys of that day
// (no "-" either: it is no key of that day's calibration). It is written only for a day the
// site's file holds: a day of the user's own would hide the site's later calibration of it.
const std::string DeletedPrefix = "Deleted.";
// A day the user made and has not saved yet: "Added.<day>". It makes the day without any
// key of its calibration, so none hides the site's coefficients of that day added later.
const std::string AddedPrefix = "Added.";

std::string MarkKey(const std::string& prefix, long day) { return prefix + std::to_string(day); }

std::optional<int32_t> MarkedDay(const std::string& prefix, const std::string& name) {
  int32_t day = 0;
  if (name.size() <= prefix.size() || !SameText(name.substr(0, prefix.size()), prefix) ||
      !TryStrToInt(name.substr(prefix.size()), day))
    return std::nullopt;
  return day;
}

std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = xdg && *xdg ? xdg : std::string(std::getenv("HOME") ? std::getenv("HOME") : ".") + "/.config";
  return base + "/QUARN Ovrance/";
}

std::string DayKey(long day, const std::string& suffix) { return std::to_string(day) + "-" + suffix; }

std::string KeyText(const TCalibrationKey& key) {
  switch (key.Kind) {
    case TCalibrationKey::Temp:
      return DayKey(key.Day, "TEMP");
    case TCalibrationKey::UseTemp:
      return DayKey(key.Day, "USETEMP");
    case TCalibrationKey::Coef:
      break;
  }
  return DayKey(key.Day, std::to_string(key.Filter));
}

struct TEntry {
  TCalibrationKey Key;
  std::string Value;
  bool DayOnly = false;  // a day the user made: the day, and no key of it
};

// The calibration keys of a section in file order, with their values; with `madeDays`, the
// days the user made too.
std::vector<TEntry> Entries(TTextIniFile& ini, const std::string& section, bool madeDays = false) {
  std::vector<TEntry> entries;
  for (const std::string& name : ini.ReadSection(section))
    if (const auto key = ParseCalibrationKey(name))
      entries.push_back({*key, ini.ReadString(section, name, ""), false});
    else if (const auto day = madeDays ? MarkedDay(AddedPrefix, name) : std::nullopt)
      entries.push_back({{TCalibrationKey::Coef, *day, 0}, "", true});
  return entries;
}

// A file of the store read whole: its document, or none when there is no such file. A file
// that is there but cannot be looked at or read (its folder cannot be searched too) is no
// missing file: false, and `error` says which file and why.
bool ReadStoreFile(const std::string& path, std::unique_ptr<TIniText>& doc, std::string* error) {
  doc.reset();
  std::string bytes, why;
  switch (ReadFileIfThere(path, bytes, &why)) {
    case TFileRead::Missing:
      return true;
    case TFileRead::Failed:
      if (error) *error = "The calibration file " + path + " cannot be read (" + why + ")";
      return false;
    case TFileRead::Read:
      break;
  }
  doc = std::make_unique<TIniText>(bytes);
  return true;
}

// The site's keys of the section (none without a site's file); false, with why, when the
// site's file is there but cannot be read.
bool SiteEntries(const TCalibrationFiles& files, const std::string& section, std::vector<TEntry>& entries,
                 std::string* error) {
  entries.clear();
  if (files.Shared.empty() || files.Shared == files.Own) return true;
  std::unique_ptr<TIniText> site;
  if (!ReadStoreFile(files.Shared, site, error)) return false;
  if (site) entries = Entries(*site, section);
  return true;
}

// Whether the site's file holds a key of the day in the section; a site's file that cannot
// be read might: a deletion is then recorded, so that no day the user deleted comes back.
bool SiteHoldsDay(const TCalibrationFiles& files, const std::string& section, int32_t day) {
  std::vector<TEntry> site;
  if (!SiteEntries(files, section, site, nullptr)) return true;
  for (const TEntry& e : site)
    if (e.Key.Day == day) return true;
  return false;
}

// The section as it is in force, in the site's order and then the user's: the site's keys
// of the days the user did not delete, each with the user's value where the user changed
// it, then the user's keys (reading takes the first of each key). False, with why, when a
// file it needs is there but cannot be read: the site's keys never stand in for the user's
// file, nor the user's changes alone for the section.
bool SectionInForce(const TCalibrationFiles& files, const std::string& section, std::vector<TEntry>& entries,
                    std::string* error) {
  entries.clear();
  std::unique_ptr<TIniText> own;
  if (!ReadStoreFile(files.Own, own, error)) return false;
  if (!own || !own->SectionExists(section)) return SiteEntries(files, section, entries, error);
  std::vector<TEntry> users = Entries(*own, section, true);
  if (!own->ValueExists(section, LayerMark)) {  // the earlier whole copy
    entries = std::move(users);
    return true;
  }
  std::vector<TEntry> site;
  if (!SiteEntries(files, section, site, error)) return false;
  std::set<int32_t> deleted;
  for (const std::string& name : own->ReadSection(section))
    if (const auto day = MarkedDay(DeletedPrefix, name)) deleted.insert(*day);
  std::map<TCalibrationKey, const std::string*> changed;
  for (const TEntry& e : users)
    if (!e.DayOnly) changed.emplace(e.Key, &e.Value);
  for (TEntry& e : site) {
    if (deleted.count(e.Key.Day)) continue;
    const auto user = changed.find(e.Key);
    if (user != changed.end()) e.Value = *user->second;
    entries.push_back(std::move(e));
  }
  entries.insert(entries.end(), users.begin(), users.end());
  return true;
}

// Removes from the section every key that stands for one of `keys`, however it is written.
void RemoveKeys(TMemIniFile& ini, const std::string& section, const std::set<TCalibrationKey>& keys) {
  for (const std::string& name : ini.ReadSection(section)) {
    const auto key = ParseCalibrationKey(name);
    if (key && keys.count(*key)) ini.DeleteKey(section, name);
  }
}

// Removes the marks of the day with that prefix, however the day is written.
void RemoveMarks(TMemIniFile& ini, const std::string& section, const std::string& prefix, int32_t day) {
  for (const std::string& name : ini.ReadSection(section))
    if (MarkedDay(prefix, name) == day) ini.DeleteKey(section, name);
}

// Writes each value into every key that stands for its key, in place, however it is
// written; a key the section does not hold yet is added in its plain form.
void WriteKeys(TMemIniFile& ini, const std::string& section, const std::vector<TEntry>& entries) {
  std::vector<std::pair<TCalibrationKey, std::string>> present;
  for (const std::string& name : ini.ReadSection(section))
    if (const auto key = ParseCalibrationKey(name)) present.emplace_back(*key, name);
  for (const TEntry& e : entries) {
    bool written = false;
    for (const auto& [key, name] : present)
      if (key == e.Key) {
        ini.WriteString(section, name, e.Value);
        written = true;
      }
    if (!written) ini.WriteString(section, KeyText(e.Key), e.Value);
  }
}

// Runs the writes on the user's file read whole into memory, then writes it back whole in
// one step. A section of the earlier layout first records the site's days it hid, so that
// it keeps its meaning. A failure is reported through `error` and leaves the file as it was.
template <class Writes>
bool WriteStore(const std::string& section, std::string* error, Writes writes) {
  if (!IsValidSectionName(section)) {
    if (error) *error = "The instrument has no name to keep its calibrations under.";
    return false;
  }
  try {
    const TCalibrationFiles files = CalibrationFiles();
    std::filesystem::create_directories(std::filesystem::path(files.Own).parent_path());
    // A file that is there but cannot be looked at or read is never replaced: its contents
    // would be lost.
    std::string bytes, why;
    if (ReadFileIfThere(files.Own, bytes, &why) == TFileRead::Failed) {
      if (error) *error = "Unable to write to " + files.Own + " (the file cannot be read: " + why + ")";
      return false;
    }
    TMemIniFile ini(files.Own);
    if (ini.ReadFailed()) {
      if (error) *error = "Unable to write to " + files.Own + " (the file cannot be read)";
      return false;
    }
    if (ini.SectionExists(section) && !ini.ValueExists(section, LayerMark)) {
      // The site's days this section hid are recorded once for good: a site's file that
      // cannot be read now would leave them out and bring them back later.
      std::vector<TEntry> site;
      if (!SiteEntries(files, section, site, nullptr)) {
        if (error) *error = "Unable to write to " + files.Own + " (" + files.Shared + " cannot be read)";
        return false;
      }
      std::set<int32_t> days;
      for (const TEntry& e : site) days.insert(e.Key.Day);
      for (int32_t day : days) ini.WriteString(section, MarkKey(DeletedPrefix, day), "1");
    }
    if (!ini.ValueExists(section, LayerMark)) ini.WriteString(section, LayerMark, "1");
    writes(ini);
    return ini.UpdateFile(error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace

bool TCalibrationKey::operator<(const TCalibrationKey& o) const {
  return std::tie(Day, Kind, Filter) < std::tie(o.Day, o.Kind, o.Filter);
}

bool TCalibrationKey::operator==(const TCalibrationKey& o) const {
  return Day == o.Day && Kind == o.Kind && Filter == o.Filter;
}

std::optional<TCalibrationKey> ParseCalibrationKey(const std::string& key) {
  const size_t dash = key.find('-');
  if (dash == std::string::npos) return std::nullopt;
  TCalibrationKey k;
  if (!TryStrToInt(key.substr(0, dash), k.Day)) return std::nullopt;
  const std::string suffix = key.substr(dash + 1, 10);
  if (SameText(suffix, "TEMP")) {
    k.Kind = TCalibrationKey::Temp;
  } else if (SameText(suffix, "USETEMP")) {
    k.Kind = TCalibrationKey::UseTemp;
  } else if (!TryStrToInt(suffix, k.Filter)) {
    return std::nullopt;
  }
  return k;
}

TCalibrationFiles CalibrationFilesFor(const std::string& programDir) {
  return {UserConfigFolder() + StoreName, programDir + StoreName};
}

TCalibrationFiles CalibrationFiles() {
  if (!FilesOverride().Own.empty()) return FilesOverride();
  return CalibrationFilesFor(ProgramDir());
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

bool LoadCalibrations(TBgrData& data, std::string* error) {
  data.Calibrations.clear();
  if (!IsValidSectionName(data.SectionName)) return true;
  std::vector<TEntry> entries;
  if (!SectionInForce(CalibrationFiles(), data.SectionName, entries, error)) return false;
  std::set<TCalibrationKey> read;
  // The days made so far, found without walking the list: a store of many days reads in
  // time that grows with its keys, not with their square.
  std::unordered_map<int32_t, TCalibr*> days;
  auto dayOf = [&](int32_t day) {
    TCalibr*& c = days[day];
    if (!c) c = data.AddCalibr(day);
    return c;
  };
  for (const TEntry& e : entries) {
    if (e.DayOnly) {
      dayOf(e.Key.Day);
      continue;
    }
    if (!read.insert(e.Key).second) continue;
    TCalibr* c = dayOf(e.Key.Day);
    if (e.Key.Kind == TCalibrationKey::Temp) {
      c->Temp = StrToFloatDefAnySep(e.Value, 29);
    } else if (e.Key.Kind == TCalibrationKey::UseTemp) {
      c->UseTemp = StrToIntDef(e.Value, 0) != 0;
    } else {
      TCoef* k = c->AddCoef(e.Key.Filter);
      const TStringList fields = SplitString(e.Value, ';', false, true);
      if (fields.size() > 5) {
        double* targets[6] = {&k->A, &k->B, &k->N, &k->D, &k->S, &k->TempCoef};
        for (int i = 0; i < 6; ++i) *targets[i] = StrToFloatDefAnySep(fields[static_cast<size_t>(i)], 0);
      }
    }
  }
  return true;
}

bool SaveCalibration(const std::string& section, const TCalibr& calibration, std::string* error) {
  const auto day = static_cast<int32_t>(std::trunc(calibration.Day));
  std::vector<TEntry> entries;
  for (const auto& k : calibration.Items) {
    const double values[6] = {k->A, k->B, k->N, k->D, k->S, k->TempCoef};
    std::string text;
    for (int i = 0; i < 6; ++i) {
      if (i) text += ";";
      // A value that is no finite number is never written: it reads back as 0.
      text += std::isfinite(values[i]) ? FloatToStrDot(values[i]) : "0";
    }
    entries.push_back({{TCalibrationKey::Coef, day, k->FilterNumber}, text});
  }
  entries.push_back({{TCalibrationKey::Temp, day, 0}, FormatGeneral(std::isfinite(calibration.Temp) ? calibration.Temp : 0)});
  entries.push_back({{TCalibrationKey::UseTemp, day, 0}, calibration.UseTemp ? "1" : "0"});
  return WriteStore(section, error, [&](TMemIniFile& ini) { WriteKeys(ini, section, entries); });
}

bool DeleteCalibrationKeys(const std::string& section, long day, const std::vector<int>& filterNumbers,
                           std::string* error) {
  const auto d = static_cast<int32_t>(day);
  std::set<TCalibrationKey> keys{{TCalibrationKey::Temp, d, 0}, {TCalibrationKey::UseTemp, d, 0}};
  for (int n : filterNumbers) keys.insert({TCalibrationKey::Coef, d, n});
  return WriteStore(section, error, [&](TMemIniFile& ini) {
    RemoveKeys(ini, section, keys);
    RemoveMarks(ini, section, AddedPrefix, d);
    if (SiteHoldsDay(CalibrationFiles(), section, d)) ini.WriteString(section, MarkKey(DeletedPrefix, day), "1");
  });
}

bool AddCalibrationDay(const std::string& section, long day, std::string* error) {
  return WriteStore(section, error, [&](TMemIniFile& ini) { ini.WriteString(section, MarkKey(AddedPrefix, day), "1"); });
}

}  // namespace zplug
