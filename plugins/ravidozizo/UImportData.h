// Filling the radiometer's data set: from the K7 data the host holds in memory, or from
// an XML data file (".k7x").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TK7File;
class TEvenement;
class TParamsList;
#include "UInstrument.h"

namespace zplug {

class TBgrData;
class TCNSerie;

// Import results.
constexpr int32_t ImportOk = 0;
constexpr int32_t ImportUnknownInstrument = 1;  // no instrument or no infrared filter
constexpr int32_t ImportNoIRData = 2;           // no infrared count at all
constexpr int32_t ImportBadFile = 3;            // a file that cannot be read as a data file

// The K7 import: the instrument's infrared filters (numbers 0 to 19, at most nine), one
// sequence per decoded record from the last record to the first, one count per valid
// infrared value with the mirror count of its filter; then the site from the station
// parameters and the site's key as the calibration section.
class TImportData {
 public:
  TImportData(TBgrData& data, const TK7File* k7, const TParamsList* staParams);
  int32_t Status = ImportOk;

 private:
  void AddSequenceFromEvent(const TEvenement& event);
  TBgrData& data_;
};

// The XML import (document element / "ins" with "n" and "f", "data" with one element per
// sequence). The filter definitions it makes live as long as the object.
class TImportDataXml {
 public:
  TImportDataXml(TBgrData& data, const std::string& fileName);
  int32_t Status = ImportOk;
  // Why a file was refused (status ImportBadFile).
  std::string Error;
  std::vector<std::unique_ptr<TFilterDef>> Defs;

  // "12,5" is 12.5; a text with two characters other than digits, signs and the decimal
  // separator gives the default.
  static double ParseXmlNumber(const std::string& text, double def);
  // "yyyy?mm?dd hh?nn?ss"; false for fields that are no integers or no date.
  static bool ParseXmlDateTime(const std::string& text, double& value);
};

// The import objects of a run: each load replaces the one of its kind.
struct TDataImports {
  std::unique_ptr<TImportData> K7;
  std::unique_ptr<TImportDataXml> Xml;
};

// Loads the data set: an empty path imports the host's K7 data, any other path that XML
// file. The data set is cleared first (its section name too: a file without an instrument
// name does not inherit the previous one), the calibrations of its section are read
// whatever the result, and a failure is shown in a warning box. Returns the status.
int32_t LoadDataSet(TBgrData& data, TDataImports& imports, const std::string& path, const TK7File* k7,
                    const TParamsList* staParams);

}  // namespace zplug
