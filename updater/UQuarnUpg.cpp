#include "UQuarnUpg.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "AtomicFile.h"
#include "TRegistryStore.h"
#include "UDateTime.h"
#include "UProtectedText.h"
#include "UUpgDownload.h"
#include "UUpgInfo.h"
#include "UUpgInstall.h"
#include "UUpgRecovery.h"
#include "UUpgUtils.h"
#include "UUtils.h"
#include "UVersionInfo.h"

const char* const InstallDirsKey = "SOFTWARE\\QUARN Ovrance\\InstallDirs";

namespace {

std::string WithoutSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The name of a spare TMP folder: the prefix and eight lower-case hexadecimal digits.
const char kSpareTmpPrefix[] = "quarnupg-";

bool SpareTmpName(const std::string& name) {
  const size_t prefix = sizeof kSpareTmpPrefix - 1;
  return name.size() == prefix + 8 && name.compare(0, prefix, kSpareTmpPrefix) == 0 &&
         name.find_first_not_of("0123456789abcdef", prefix) == std::string::npos;
}

// Removes the spare TMP folders that runs of this user left in `parentFd` (a killed run never
// removes its own): only real folders of this user by that name that no live run holds.
void RemoveSpareTmpFolders(int parentFd) {
  for (const auto& name : upg::NamesIn(parentFd)) {
    if (!SpareTmpName(name)) continue;
    struct stat st;
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid())
      continue;
    upg::TUniqueFd spare(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    if (!spare.Valid() || ::fstat(spare.Get(), &opened) != 0 || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev || opened.st_uid != ::getuid() ||
        ::flock(spare.Get(), LOCK_EX | LOCK_NB) != 0)
      continue;  // a live run holds it
    upg::DeleteTreeAt(spare.Get());
    ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
  }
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

void TQuarnUpg::OpenTmpFolder() {
  // Spare folders that killed runs left go at every start, whichever folder this run takes.
  const char* t = std::getenv("TMPDIR");
  const std::string base = WithoutSlash(t && *t ? t : "/tmp");
  std::string whyBase;
  upg::TUniqueFd systemTmp = upg::OpenTrustedFolder(base, false, whyBase);
  if (systemTmp.Valid()) RemoveSpareTmpFolders(systemTmp.Get());
  const std::string path = WithoutSlash(TmpDir);
  const size_t slash = path.rfind('/');
  std::string why = "the TMP folder " + TmpDir + " is not a full path";
  if (slash != std::string::npos && slash + 1 < path.size()) {
    tmpParentFd_ = upg::OpenTrustedFolder(path.substr(0, std::max<size_t>(slash, 1)), true, why);
    tmpName_ = path.substr(slash + 1);
    if (tmpParentFd_.Valid()) TmpFd = upg::MakeFreshFolderAt(tmpParentFd_.Get(), tmpName_, why);
    if (TmpFd.Valid()) return;
  }
  // Somebody else's folder, or a link, on the way: a fresh folder of this run's own, with a
  // name nobody can foresee, in the system's temporary folder when that one is safe. The run
  // holds a lock on it: what a killed run left is known as such and removed.
  tmpParentFd_ = std::move(systemTmp);
  std::random_device random;
  for (int attempt = 0; tmpParentFd_.Valid() && attempt < 32; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x", kSpareTmpPrefix, static_cast<unsigned>(random()));
    if (::mkdirat(tmpParentFd_.Get(), name, 0700) != 0) {
      if (errno == EEXIST) continue;
      whyBase = "cannot make a folder in " + base + ": " + std::strerror(errno);
      break;
    }
    TmpFd.Reset(::openat(tmpParentFd_.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Another start may have taken it for a leftover before it was locked: then another name.
    struct stat held, named;
    if (TmpFd.Valid() && ::flock(TmpFd.Get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(TmpFd.Get(), &held) == 0 &&
        held.st_nlink > 0 && ::fstatat(tmpParentFd_.Get(), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      tmpName_ = name;
      TmpDir = base + "/" + name + "/";
      return;
    }
    TmpFd.Reset();
  }
  tmpParentFd_.Reset();
  TmpProblem = "no safe TMP folder could be had (" + why + "; " + whyBase + ")";
}

TQuarnUpg::TQuarnUpg(const std::vector<std::string>& args, std::string tmpDir,
                     std::shared_ptr<TRegistryStore> store, std::string stateDir)
    : store_(store ? std::move(store) : std::make_shared<TRegistryStore>()) {
  VersionText = upg::GetOwnVersionText();
  LoadSettings();
  // The journals lie in this user's state folder (made when an install first needs it);
  // earlier versions kept theirs in a folder of their own, which is only read.
  StateDir = stateDir.empty() ? TJournalStore::DefaultFolder() : WithoutSlash(stateDir);
  JournalFile = upg::AddBackslash(stateDir.empty() ? StateDirForUser() : stateDir) + "install.journal";
  TRecoveryRules rules;
  rules.installFolders = InstallFolders();
  rules.stateFolder = StateDir;
  rules.publicKey = UpdatePublicKey;
  rules.postRunOf = CataloguePostRun;
  RecoveryNote = RecoverInterruptedInstall(JournalFile, rules);
  TmpDir = upg::AddBackslash(tmpDir.empty() ? TmpDirForUser() : tmpDir);
  OpenTmpFolder();
  for (const auto& arg : args) {
    if (SameText(arg, "/RUN")) AutoRun = true;
    if (SameText(arg, "/AUTO")) AutoMode = true;
  }
  upg::GetWindowsVersion(&OSMajor, &OSMinor, nullptr, &OSPlatform);
}

upg::TUniqueFd TQuarnUpg::TmpLockForChild() const {
  return upg::TUniqueFd(TmpFd.Valid() ? ::fcntl(TmpFd.Get(), F_DUPFD, 3) : -1);
}

TQuarnUpg::~TQuarnUpg() {
  if (!RemoveTmpAtExit || !TmpFd.Valid()) return;
  upg::DeleteTreeAt(TmpFd.Get());
  ::unlinkat(tmpParentFd_.Get(), tmpName_.c_str(), AT_REMOVEDIR);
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
  // Root's state folder is the deployment's to choose (a user's lies in his own home).
  if (::getuid() == 0)
    if (const auto root = store_->ReadString(RegKey, "RootStateFolder"); root && !Trim(*root).empty())
      TJournalStore::RootFolder() = Trim(*root);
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
  SettingsProblem.clear();
  bool ok = store_->WriteString(RegKey, "LastDateLaunch", std::to_string(LastDateLaunch));
  ok = store_->WriteString(RegKey, "ProxyServer", ProxyServer) && ok;
  ok = store_->WriteString(RegKey, "ProxyPort", ProxyPort) && ok;
  ok = store_->WriteString(RegKey, "ProxyUsername", ProxyUsername) && ok;
  // Never in the clear: when no protected form can be made, the password is not stored and
  // the value stored before stays.
  // A stored password this user's key cannot open (the key file is damaged or unreadable
  // for now) was never read, so an empty one here does not replace it.
  std::string password, reason, plain;
  const std::string stored = store_->ReadString(RegKey, "ProxyPassword").value_or("");
  if (ProxyPassword.empty() && IsProtectedText(stored) && !UnprotectText(stored, plain)) {
    // kept
  } else if (ProtectText(ProxyPassword, password, reason)) {
    ok = store_->WriteString(RegKey, "ProxyPassword", password) && ok;
  } else {
    SettingsProblem = "The proxy password cannot be stored: " + reason + ".";
    ok = false;
  }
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
