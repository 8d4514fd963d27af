// The radiometer's calibration store "ravidozizo.ini": one section per instrument, keys
// "<day>-<filter>" (six coefficients a;b;n;d;S;& with "."), "<day>-TEMP" and
// "<day>-USETEMP". Two files make the store: the site's beside the program, where an
// administrator keeps the calibrations of every user, and the user's own in the user's
// configuration folder, read over it key by key. The site's file is never written: the
// user's file holds only what the user changed, and a day the site adds later is in force
// unless the user changed or deleted that day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zplug {

class TBgrData;
class TCalibr;

// The files of the store: every change goes to `Own`, which is read over `Shared` (empty:
// no site file).
struct TCalibrationFiles {
  std::string Own;
  std::string Shared;
};

// The files for a program in `programDir` (ending with "/"): the user's file over the one
// beside the program.
TCalibrationFiles CalibrationFilesFor(const std::string& programDir);
// The files in force: those of the running program, or those set for tests.
TCalibrationFiles CalibrationFiles();
// The file written.
std::string CalibrationStorePath();
// Puts the store elsewhere (tests); an empty path restores the default rule.
void SetCalibrationStorePath(const std::string& path, const std::string& sharedPath = "");

// What a key of a section stands for. Keys written differently may stand for the same
// thing ("39165-01" and "39165-1", "039165-TEMP" and "39165-temp"): reading takes the
// first, and a change acts on all of them.
struct TCalibrationKey {
  enum EKind { Coef, Temp, UseTemp } Kind = Coef;
  int32_t Day = 0;
  int32_t Filter = 0;  // Coef only
  bool operator<(const TCalibrationKey& o) const;
  bool operator==(const TCalibrationKey& o) const;
};
// The key's meaning; none for a key without "-" or whose day or filter is not an integer.
std::optional<TCalibrationKey> ParseCalibrationKey(const std::string& key);

// A name that may name a section: not empty, without CR, LF or "]".
bool IsValidSectionName(const std::string& name);

// Replaces the data set's calibrations by those of its section (none without a valid
// section name or without the files). Keys whose day or filter is not an integer are
// skipped, and so is a key that stands for one already read (the first one is read).
// A file of the store that is there but cannot be looked at or read is no missing file:
// false, no calibration at all (the site's never stands in for the user's, nor the user's
// changes alone for the section), and `error` says which file and why.
bool LoadCalibrations(TBgrData& data, std::string* error = nullptr);

// Writes are refused (false) without a valid section name or while the user's file is there
// but cannot be read, and report a file that could not be written (false and `error`); the
// old file then stays.
// The keys of one calibration: every coefficient record, then "TEMP" and "USETEMP".
bool SaveCalibration(const std::string& section, const TCalibr& calibration, std::string* error = nullptr);
// Removes the keys of a day: those of the filters given, and "TEMP" and "USETEMP". When the
// site's file holds that day, the site's keys of it are then out of force for good; a day
// of the user's own leaves nothing behind, so the site's later calibration of it is in force.
bool DeleteCalibrationKeys(const std::string& section, long day, const std::vector<int>& filterNumbers,
                           std::string* error = nullptr);
// Records a day the user made (a new calibration) without any key of it: only what the user
// saves later hides the site's coefficients of that day.
bool AddCalibrationDay(const std::string& section, long day, std::string* error = nullptr);

}  // namespace zplug
