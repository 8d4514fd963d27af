// The measurement site of the analysis plug-ins: its default from the registry, its ids
// from the station parameters, and its "infos.ini" record in the "Calibration" folder
// beside the K7 file's folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class TK7File;

namespace zplug {

// The registry key of the site values (read only; they are written outside the suite).
inline constexpr const char* SiteRegistryKey = "SOFTWARE\\QUARN Ovrance\\ZOLT Win\\Holbrin";

class TSite {
 public:
  // Name empty, then the default site of the registry.
  TSite();

  std::string Name;
  double Latitude = 0;   // degrees
  double Longitude = 0;  // degrees
  double Altitude = 0;   // metres
  int32_t IdA = 0;       // NCOU, or NDEP without NCOU
  int32_t IdB = 0;       // NDIS, or NCOM without NDIS
  int32_t Number = 0;    // NNUM

  // number < 0: the default site ("SiteName", "SiteLat", "SiteLon", "SiteAlt",
  // "SiteNumber"); number >= 0: "Site <number>" at latitude and longitude 0 with the
  // key's altitude. Missing values give their defaults; nothing is reported.
  void ReadSiteFromRegistry(int32_t number);
  // IdA, IdB and Number in decimal, without separators (31, 5, 12 -> "31512"): the
  // section of the site in "infos.ini" and of the radiometer's calibrations.
  std::string KeyText() const;

  // Reads "SiteAlt", "SiteName", "SiteLat", "SiteLon" of the site's section of the file;
  // what is missing or does not convert with the process separator stays, and so does
  // everything when there is no file. False, reading nothing, when the file's folder is not
  // to be used (CalibrationFolderRefusal), or when the file is there but cannot be looked at
  // or read: then `error` says which file and why.
  bool LoadSiteInfos(const std::string& infosFileName, std::string* error = nullptr);
  // Writes the site's section (making the folder when missing); false, with `error` set,
  // when the file could not be written or its folder is not to be used.
  bool SaveSiteInfos(const std::string& infosFileName, std::string* error = nullptr);
};

// The K7 file has been saved to disk: it has a name and the file exists.
bool K7FileSaved(const TK7File* k7);
// The folder "Calibration" beside the folder of a saved K7 file ("<k7 folder>/../Calibration/"),
// or none for a K7 file that was never saved: the caller asks the user to save it first.
std::optional<std::string> CalibrationFolder(const TK7File* k7);
// Why a calibration folder (ending with "/") is not to be used, or empty when it may be. Its
// name beside the K7 folder can be taken first by anyone when it lies in a shared sticky
// folder (a K7 file in /tmp/mywork/ has /tmp/Calibration/): there, a folder that another user
// made, or a site or calibration file in it that he made, would give the user his site and his
// counts, and take the user's saves. Root's are the system's and count as the user's.
std::string CalibrationFolderRefusal(const std::string& folder);
// "infos.ini" of that folder, or none as above.
std::optional<std::string> SiteInfosFileName(const TK7File* k7);

}  // namespace zplug
