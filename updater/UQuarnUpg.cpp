#include "UQuarnUpg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "AtomicFile.h"
#include "TRegistryStore.h"
#include "UDateTime.h"
#include "UProtectedText.h"
#include "UUpgDownload.h"
#include "UUpgInstall.h"
#include "UUpgUtils.h"
#include "UUtils.h"
#include "UVersionInfo.h"

const char* const InstallDirsKey = "SOFTWARE\\QUARN Ovrance\\InstallDirs";

namespace {

// Every folder of the path made 0700 when missing; the last one must be a real folder of
// this user that nobody else may enter.
bool MakePrivate(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path path(folder);
  std::filesystem::path built;
  for (const auto& part : path) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

std::string WithoutSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool ValidInstallDirName(const std::string& name) {
  return !Trim(name).empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

namespace {

// An XDG base folder: the variable, else the given folder below the home folder.
std::string XdgFolder(const char* variable, const char* belowHome) {
  const char* value = std::getenv(variable);
  if (value && *value) return value;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + belowHome;
}

}  // namespace

std::string TQuarnUpg::TmpDirForUser() {
  return XdgFolder("XDG_CACHE_HOME", "/.cache") + "/QUARN Ovrance/QUARNUpg/TMP/";
}

std::string TQuarnUpg::StateDirForUser() {
  return XdgFolder("XDG_STATE_HOME", "/.local/state") + "/QUARN Ovrance/QUARNUpg/";
}

bool TQuarnUpg::PreparePrivateFolder(const std::string& folder) {
  const std::string path = WithoutSlash(folder);
  if (!MakePrivate(path)) return false;
  upg::DeleteTree(path);
  return true;
}

TQuarnUpg::TQuarnUpg(const std::vector<std::string>& args, std::string tmpDir,
                     std::shared_ptr<TRegistryStore> store, std::string stateDir)
    : store_(store ? std::move(store) : std::make_shared<TRegistryStore>()) {
  VersionText = upg::GetOwnVersionText();
  const std::string state = upg::AddBackslash(stateDir.empty() ? StateDirForUser() : stateDir);
  // Without a private folder of its own the journal is refused when it is written, and
  // nothing is installed.
  MakePrivate(WithoutSlash(state));
  JournalFile = state + "install.journal";
  LoadSettings();
  RecoveryNote = RecoverInterruptedInstall(JournalFile, InstallFolders());
  TmpDir = upg::AddBackslash(tmpDir.empty() ? TmpDirForUser() : tmpDir);
  if (!PreparePrivateFolder(TmpDir)) {
    // Somebody else's folder or a link in its place: a fresh private folder serves this run.
    const char* t = std::getenv("TMPDIR");
    std::string pattern = std::string(t && *t ? t : "/tmp") + "/quarnupg-XXXXXX";
    if (::mkdtemp(pattern.data())) TmpDir = pattern + "/";
  }
  for (const auto& arg : args) {
    if (SameText(arg, "/RUN")) AutoRun = true;
    if (SameText(arg, "/AUTO")) AutoMode = true;
  }
  upg::GetWindowsVersion(&OSMajor, &OSMinor, nullptr, &OSPlatform);
}

TQuarnUpg::~TQuarnUpg() {
  if (!RemoveTmpAtExit) return;
  upg::DeleteTree(TmpDir);
  ::rmdir(WithoutSlash(TmpDir).c_str());
}

std::vector<std::string> TQuarnUpg::InstallFolders() const {
  std::vector<std::string> folders = {ProgramsRoot, ExtractFilePath(RunningProgramPath())};
  for (const auto& name : store_->ValueNames(InstallDirsKey))
    if (auto folder = store_->ReadString(InstallDirsKey, name); folder && !folder->empty())
      folders.push_back(*folder);
  return folders;
}

void TQuarnUpg::LoadSettings() {
  const auto date = store_->ReadInteger(RegKey, "LastDateLaunch");
  LastDateLaunch = date && *date >= INT32_MIN && *date <= INT32_MAX ? static_cast<int32_t>(*date) : 0;
  UpdateServers.clear();
  for (const auto& server : upg::SplitString(store_->ReadString(RegKey, "UpdateServers").value_or(""), ';', true, true))
    if (!server.empty()) UpdateServers.push_back(server);
  UpdatePublicKey = Trim(store_->ReadString(RegKey, "UpdatePublicKey").value_or(""));
  ProgramsRoot = store_->ReadString(RegKey, "ProgramsRoot").value_or("/opt");
  if (ProgramsRoot.empty()) ProgramsRoot = "/opt";
  ProxyServer = store_->ReadString(RegKey, "ProxyServer").value_or("");
  ProxyPort = store_->ReadString(RegKey, "ProxyPort").value_or("");
  ProxyUsername = store_->ReadString(RegKey, "ProxyUsername").value_or("");
  const std::string stored = store_->ReadString(RegKey, "ProxyPassword").value_or("");
  ProxyPassword.clear();
  if (IsProtectedText(stored)) {
    if (!UnprotectText(stored, ProxyPassword)) ProxyPassword.clear();
  } else if (!stored.empty()) {
    // A password left in the clear by an earlier version is read this once and stored
    // protected at once.
    ProxyPassword = stored;
    SaveSettings();
  }
}

bool TQuarnUpg::SaveSettings() {
  bool ok = store_->WriteString(RegKey, "LastDateLaunch", std::to_string(LastDateLaunch));
  ok = store_->WriteString(RegKey, "ProxyServer", ProxyServer) && ok;
  ok = store_->WriteString(RegKey, "ProxyPort", ProxyPort) && ok;
  ok = store_->WriteString(RegKey, "ProxyUsername", ProxyUsername) && ok;
  // Never in the clear: when no protected form can be made, nothing is kept.
  ok = store_->WriteString(RegKey, "ProxyPassword", ProtectText(ProxyPassword)) && ok;
  return ok;
}

uint64_t TQuarnUpg::AcceptedSerial(const std::string& file) const {
  uint64_t highest = 0;
  const std::string lower = LowerCase(file);
  for (const std::string& name : store_->ValueNames(SerialsKey)) {
    const std::string n = LowerCase(name);
    const bool ofFile = n == lower || (n.size() > lower.size() &&
                                       n.compare(n.size() - lower.size(), lower.size(), lower) == 0 &&
                                       n[n.size() - lower.size() - 1] == '/');
    uint64_t serial = 0;
    if (ofFile && ParseSerial(store_->ReadString(SerialsKey, name).value_or("0"), serial))
      highest = std::max(highest, serial);
  }
  return highest;
}

bool TQuarnUpg::KeepSerial(const std::string& file, uint64_t serial) {
  if (serial <= AcceptedSerial(file)) return true;
  return store_->WriteString(SerialsKey, file, std::to_string(serial)) && AcceptedSerial(file) >= serial;
}

void TQuarnUpg::AcceptSerialOf(const std::string& server, const std::string& file, TCustomIniFile& ini) {
  const uint64_t serial = ReadSerial(ini, file);
  const uint64_t accepted = AcceptedSerial(file);
  if (serial < accepted)
    throw std::runtime_error("the file " + file + " from " + server + " is older (serial " +
                             std::to_string(serial) + ") than one already used (serial " +
                             std::to_string(accepted) + ")");
  if (!KeepSerial(file, serial))
    throw ESerialNotKept("the serial " + std::to_string(serial) + " of " + file +
                         " could not be stored in the settings file " + store_->FilePath() +
                         "; nothing is installed, since an older " + file +
                         " would be taken at the next run");
}

bool TQuarnUpg::StampLastLaunch() {
  LastDateLaunch = static_cast<int32_t>(std::floor(Now()));
  return SaveSettings();
}
