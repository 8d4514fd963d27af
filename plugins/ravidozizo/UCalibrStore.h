// The radiometer's calibration store "ravidozizo.ini": one section per instrument, keys
// "<day>-<filter>" (six coefficients a;b;n;d;S;& with "."), "<day>-TEMP" and
// "<day>-USETEMP". It lives beside the program when that folder can be written, else in
// the user's configuration folder; the file beside a program that the user cannot write
// (where an administrator puts the site's calibrations) is then still read.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zplug {

class TBgrData;
class TCalibr;

// The files of the store. Every change is written to `Own`. A section that `Own` does not
// hold is read from `Shared` (empty: none); the first change to such a section copies it
// into `Own`, so that the user's file then holds the whole section, deletions included.
struct TCalibrationFiles {
  std::string Own;
  std::string Shared;
};

// The rule for a program in `programDir` (ending with "/"): the file beside the program
// when `canWrite` allows the folder and the file (when it exists); otherwise the user's
// file, with the one beside the program shared.
TCalibrationFiles CalibrationFilesFor(const std::string& programDir,
                                      const std::function<bool(const std::string& path)>& canWrite);
// The files in force: the rule for the running program, or those set for tests.
TCalibrationFiles CalibrationFiles();
// The file written.
std::string CalibrationStorePath();
// Puts the store elsewhere (tests); an empty path restores the default rule.
void SetCalibrationStorePath(const std::string& path, const std::string& sharedPath = "");

// A name that may name a section: not empty, without CR, LF or "]".
bool IsValidSectionName(const std::string& name);

// Replaces the data set's calibrations by those of its section (none without a valid
// section name or without the file). Keys whose day or filter is not an integer are skipped,
// and so is a key that names a filter of its day a second time (the first one is read).
void LoadCalibrations(TBgrData& data);

// Writes are refused (false) without a valid section name, and report a file that could
// not be written (false and `error`); the old file then stays.
// The keys of one calibration: every coefficient record, then "TEMP" and "USETEMP".
bool SaveCalibration(const std::string& section, const TCalibr& calibration, std::string* error = nullptr);
// Removes the keys of a day: those of the filters given, and "TEMP" and "USETEMP".
bool DeleteCalibrationKeys(const std::string& section, long day, const std::vector<int>& filterNumbers,
                           std::string* error = nullptr);
// Writes an empty key "<day>-<n>" for each filter number (a new calibration).
bool WriteEmptyCalibrationKeys(const std::string& section, long day, const std::vector<int>& filterNumbers,
                               std::string* error = nullptr);

}  // namespace zplug
