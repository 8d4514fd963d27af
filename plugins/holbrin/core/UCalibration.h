// The site's calibration file: one line per calibration date, the date key "yyyy m d"
// then the extraterrestrial count (DC0) of each filter followed by a blank, CR LF ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "UDateTime.h"

struct TCalibr {
  std::string DateKey;  // "2005 7 14"
  std::string Coefs;    // "1200 1300 " in the order of the data set's filters
  // The line as read (without its byte-order marks): written back as it stands while the
  // date key and coefficients are those it gives, so that a line the user did not change
  // keeps its bytes (a line of fewer than three fields gains no blanks).
  std::string Line = {};
};

// The n-th field (from 0) of a text cut at `separator`; empty when the text has fewer.
std::string GetField(std::string_view text, int n, char separator);

// "yyyy m d" of a date.
std::string DateKeyOf(TDateTime date);
// The coefficients text of a calibration: each value followed by one blank.
std::string CoefsText(const std::vector<std::string>& values);
// The coefficients a date gets from the values of a data set's filters: those values, then
// the date's stored coefficients beyond them exactly as they stand. A file kept for an
// instrument of more filters, or read by one of fewer, loses none of its counts.
std::string SavedCoefs(const std::vector<std::string>& values, std::string_view stored);

// "calibr<number>.cal" in the calibration folder (a folder text ending with "/").
std::string CalibrationFileName(const std::string& calibrationFolder, int siteNumber);

// The calibrations of a file's text, in file order; byte-order marks at the start of a line
// are dropped, and blank lines skipped.
std::vector<TCalibr> ParseCalibrations(std::string_view text);
std::string CalibrationsText(const std::vector<TCalibr>& calibrations);

// A file that is not there gives an empty list and true; one that is there but cannot be
// looked at or read (its folder cannot be searched, say) false. A file saved as UTF-16 (with
// its mark, or without it where its bytes can be nothing else) is read as UTF-8 text, and a
// save writes it back as UTF-16. What a save writes reads back as saved.
bool LoadCalibrations(const std::string& fileName, std::vector<TCalibr>& calibrations);
// Creates the file's folder when missing, then replaces the file in one step; false and
// the reason in `error` when nothing was written. A file there that cannot be read is
// never replaced.
bool SaveCalibrations(const std::string& fileName, const std::vector<TCalibr>& calibrations,
                      std::string* error = nullptr);
