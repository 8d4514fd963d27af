/*
 * Fills a measurement site from the registry, then from its section of an ini file, and writes
 * that section back. The section name comes from the three ids, so these must be set before a load
 * or a save. The paths come from the K7 file: its folder's sibling "Calibration" holds
 * "infos.ini". Load and save both ask first whether that folder may be used, and go no further
 * when a reason comes back.
 */
#include "USite.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "TRegistryStore.h"
#include "UK7File.h"
#include "UNumbers.h"
#include "USystemText.h"
#include "UUtils.h"

namespace zplug {

namespace {

// A double of the registry: the class library stores it as 8 bytes of binary data; a
// dword or a decimal text is taken too.
double ReadRegistryFloat(const TRegistryStore& store, const char* name, double def) {
  const auto value = store.Read(SiteRegistryKey, name);
  if (!value) return def;
  switch (value->kind) {
    case TRegValue::Binary:
      if (value->bytes.size() == sizeof(double)) {
        double d = 0;
        // The bytes are copied out because a byte buffer need not be aligned for a double.
        std::memcpy(&d, value->bytes.data(), sizeof d);
        return std::isfinite(d) ? d : def;
      }
      return def;
    case TRegValue::DWord:
      // The dword is taken as signed: 0xFFFFFFFF gives -1, so negative coordinates survive.
      return static_cast<int32_t>(value->dword);
    case TRegValue::String:
      // The decimal separator is fixed to a point here, whatever the process uses.
      return StrToFloatDef(value->text, def, '.');
  }
  return def;
}

int32_t ReadRegistryInt(const TRegistryStore& store, const char* name, int32_t def) {
  const auto value = store.ReadInteger(SiteRegistryKey, name);
  // A value outside the int32 range gives the default instead of being wrapped by the cast.
  if (!value || *value < INT32_MIN || *value > INT32_MAX) return def;
  return static_cast<int32_t>(*value);
}

}  // namespace

TSite::TSite() { ReadSiteFromRegistry(-1); }

void TSite::ReadSiteFromRegistry(int32_t number) {
  const TRegistryStore store;
  // The ids are cleared on both paths, so a caller that wants its own ids sets them after this
  // call, as ApplyStationParams does.
  IdA = IdB = 0;
  Altitude = ReadRegistryFloat(store, "SiteAlt", 0);
  if (number < 0) {
    Name = store.ReadString(SiteRegistryKey, "SiteName").value_or("No Name");
    Latitude = ReadRegistryFloat(store, "SiteLat", 0);
    Longitude = ReadRegistryFloat(store, "SiteLon", 0);
    Number = ReadRegistryInt(store, "SiteNumber", 0);
  } else {
    Name = "Site " + std::to_string(number);
    Latitude = Longitude = 0;
    Number = number;
  }
}

std::string TSite::KeyText() const { return std::to_string(IdA) + std::to_string(IdB) + std::to_string(Number); }

bool TSite::LoadSiteInfos(const std::string& infosFileName, std::string* error) {
  if (!CalibrationFolderRefusal(ExtractFilePath(infosFileName)).empty()) return false;
  std::string bytes, why;
  switch (ReadFileIfThere(infosFileName, bytes, &why)) {
    // No file yet is a success: the site keeps the values it had before the call.
    case TFileRead::Missing:
      return true;
    case TFileRead::Failed:
      if (error) *error = "The site file " + infosFileName + " cannot be read (" + why + ")";
      return false;
    case TFileRead::Read:
      break;
  }
  TIniText ini(bytes);
  // The section depends on IdA, IdB and Number as they are now; changing them later does not
  // reload anything.
  const std::string section = KeyText();
  // The text is converted into a local first, so a failed conversion, an infinity or a NaN leaves
  // the field as it was.
  auto readNumber = [&](const char* name, double& field) {
    double value = 0;
    if (TryStrToFloat(ini.ReadString(section, name, ""), value) && std::isfinite(value)) field = value;
  };
  readNumber("SiteAlt", Altitude);
  Name = ini.ReadString(section, "SiteName", Name);
  readNumber("SiteLat", Latitude);
  readNumber("SiteLon", Longitude);
  return true;
}

bool TSite::SaveSiteInfos(const std::string& infosFileName, std::string* error) {
  if (std::string why = CalibrationFolderRefusal(ExtractFilePath(infosFileName)); !why.empty()) {
    if (error) *error = std::move(why);
    return false;
  }
  // Making the folder and writing the ini file can throw; the handler turns this into false and a
  // message, so a standard exception does not reach the caller.
  try {
    const std::filesystem::path folder = std::filesystem::path(infosFileName).parent_path();
    // A bare file name has no parent path, hence no folder to make.
    if (!folder.empty()) std::filesystem::create_directories(folder);
    TIniFile ini(infosFileName);
    const std::string section = KeyText();
    ini.WriteInteger(section, "SiteNumber", Number);
    ini.WriteString(section, "SiteName", Name);
    ini.WriteString(section, "SiteLat", FormatGeneral(Latitude));
    ini.WriteString(section, "SiteLon", FormatGeneral(Longitude));
    ini.WriteString(section, "SiteAlt", FormatGeneral(Altitude));
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

bool K7FileSaved(const TK7File* k7) { return k7 && !k7->FileName.empty() && FileExists(k7->FileName); }

std::optional<std::string> CalibrationFolder(const TK7File* k7) {
  if (!K7FileSaved(k7)) return std::nullopt;
  std::error_code ec;
  // A relative name such as "a.k7" has an empty parent, so it is made absolute first; if that
  // fails, the parent of the name as given serves.
  const std::filesystem::path absolute = std::filesystem::absolute(k7->FileName, ec);
  const std::filesystem::path k7Folder = ec ? std::filesystem::path(k7->FileName).parent_path() : absolute.parent_path();
  // The ".." is removed in the text alone, without looking at the disk: "/data/k7/a.k7" gives
  // "/data/Calibration/". Callers append a file name directly, so the final slash is needed.
  return (k7Folder / ".." / "Calibration").lexically_normal().string() + "/";
}

namespace {

// The owner of a name in a shared folder, when it is neither the user nor root.
std::optional<uid_t> ForeignOwner(const struct stat& st) {
  // The effective user id counts, since it is the one that new files are created under.
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return std::nullopt;
  return st.st_uid;
}

std::string AnotherUser(uid_t uid) {
  const std::string name = UserNameOf(uid);
  return "another user (" + (name.empty() ? std::string() : name + ", ") + "uid " + std::to_string(uid) + ")";
}

}  // namespace

std::string CalibrationFolderRefusal(const std::string& folder) {
  // Trailing slashes must go: with one, parent_path would give the folder itself, and lstat would
  // follow a link instead of describing it.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string parent = std::filesystem::path(path).parent_path().string();
  struct stat st {};
  // Both bits are required, sticky and writable by others, as in mode 1777. With either one
  // absent, or a parent that cannot be examined, the check ends here without a refusal.
  if (::stat(parent.empty() ? "." : parent.c_str(), &st) != 0 ||
      (st.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
    return "";
  const std::string said = "The calibration folder " + path + ", in the shared folder " + parent + ", ";
  const std::string notUsed = ": it is not used.";
  // lstat describes the name itself, so a link is judged by who made the link and not by who owns
  // its target. A folder that does not exist yet is not refused.
  if (::lstat(path.c_str(), &st) != 0) return "";
  if (auto uid = ForeignOwner(st))
    return said + (S_ISLNK(st.st_mode) ? "is a link made by " : "was made by ") + AnotherUser(*uid) + notUsed;
  // The user's own link leads where the user chose: that folder is no name taken first.
  if (S_ISLNK(st.st_mode)) return "";
  // The files the plug-ins read there: the sites and the calibrations.
  std::string refusal;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      // Names are compared in lower case, so "Infos.INI" and "CALIBR1.CAL" are checked too; the
      // message keeps the original spelling.
      const std::string name = entry->d_name, lower = LowerCase(name);
      if (lower != "infos.ini" && !(lower.starts_with("calibr") && lower.ends_with(".cal"))) continue;
      if (::lstat((path + "/" + name).c_str(), &st) != 0) continue;
      if (auto uid = ForeignOwner(st)) {
        refusal = said + "holds " + name + " made by " + AnotherUser(*uid) + notUsed;
        // Leaving the loop rather than returning lets the directory handle be closed; one foreign
        // file is enough to refuse.
        break;
      }
    }
    ::closedir(dir);
  }
  return refusal;
}

std::optional<std::string> SiteInfosFileName(const TK7File* k7) {
  auto folder = CalibrationFolder(k7);
  if (!folder) return std::nullopt;
  return *folder + "infos.ini";
}

}  // namespace zplug
