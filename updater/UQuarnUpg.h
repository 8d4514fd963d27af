// The updater's state for one run: its own catalogue version and version text, its private
// TMP folder, the settings under "SOFTWARE\QUARN Ovrance\QUARNUpg" (last run, proxy) and the
// command line. The proxy password is kept protected for the user in the settings.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "UUpgUtils.h"

class TCustomIniFile;
class TRegistryStore;

// The serial of an accepted file could not be stored: the run must install nothing.
class ESerialNotKept : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The key of the install folders shared with the applications' installers: one text value
// per application, its name the application's, its data the folder.
extern const char* const InstallDirsKey;

class TQuarnUpg {
 public:
  // `args` are the command-line arguments after the program; `tmpDir` empty: the user's
  // private folder (TmpDirForUser); `stateDir` empty: TJournalStore's default. An installation that
  // a crash interrupted is completed or rolled back here, before anything else.
  explicit TQuarnUpg(const std::vector<std::string>& args = {}, std::string tmpDir = {},
                     std::shared_ptr<TRegistryStore> store = {}, std::string stateDir = {});
  ~TQuarnUpg();
  TQuarnUpg(const TQuarnUpg&) = delete;
  TQuarnUpg& operator=(const TQuarnUpg&) = delete;

  void LoadSettings();
  // False when the settings could not be written.
  bool SaveSettings();
  // Why the last SaveSettings could not store a value, when it says more than the store.
  std::string SettingsProblem;
  bool StampLastLaunch();

  // The highest serial accepted for one of the servers' files ("inetupg.txt", "softupg.txt"),
  // whichever server gave it: a signature binds the file's name, not the server. Kept under
  // SerialsKey by the file's name; values that earlier versions kept per server
  // ("<server>/<file>") count too. 0 when none was.
  uint64_t AcceptedSerial(const std::string& file) const;
  // False when the serial could not be stored.
  bool KeepSerial(const std::string& file, uint64_t serial);
  // Accepts the serial of a server's file that passed its signature check, or raises
  // std::runtime_error (saying both serials) when it is lower than one already accepted from
  // any server: an older file is refused like a bad signature. Raises ESerialNotKept when a
  // higher serial cannot be stored: without it an older file would pass at the next run.
  void AcceptSerialOf(const std::string& server, const std::string& file, TCustomIniFile& ini);

  // The folders packages are installed in (the install-folder key's, the programs root, the
  // updater's own): a journal is acted on only inside them.
  std::vector<std::string> InstallFolders() const;

  TRegistryStore& Store() { return *store_; }
  std::shared_ptr<TRegistryStore> SharedStore() const { return store_; }

  int32_t LastDateLaunch = 0;
  bool RemoveTmpAtExit = true;
  const int32_t CatalogueVersion = 14;
  std::string VersionText;
  const std::string RegKey = "SOFTWARE\\QUARN Ovrance\\QUARNUpg";
  static constexpr const char* SerialsKey = "SOFTWARE\\QUARN Ovrance\\QUARNUpg\\Serials";
  std::string TmpDir;  // with a trailing "/"
  // The TMP folder, made fresh and opened once: every file of the run is made and read
  // through this descriptor. Invalid when no safe folder could be had: TmpProblem then says
  // why, and nothing is downloaded or installed.
  upg::TUniqueFd TmpFd;
  std::string TmpProblem;
  // A descriptor of the TMP folder that a program started now inherits (no close-on-exec):
  // the folder's lock then lasts as long as that program runs from it (the installer).
  upg::TUniqueFd TmpLockForChild() const;
  // This user's state folder, where the journal of an installation under way lies
  // (TJournalStore); where earlier versions kept theirs (a private folder of the user, only
  // read now). What the start found of interrupted installations (empty: nothing).
  std::string StateDir;
  std::string JournalFile;
  std::string RecoveryNote;
  std::string ProxyServer, ProxyPort, ProxyUsername, ProxyPassword;
  // Set by whoever deploys the suite (read only here): the update servers in order
  // ("host" or "host:port", ";" between them), the maker's Ed25519 public key (64 hex digits)
  // and the folder that "{pf}" of the catalogue stands for.
  std::vector<std::string> UpdateServers;
  std::string UpdatePublicKey;
  std::string ProgramsRoot = "/opt";
  bool ForceMode = false;
  bool AutoRun = false;
  bool AutoMode = false;
  int32_t OSMajor = 0, OSMinor = 0, OSPlatform = 0;

  // $XDG_CACHE_HOME (else ~/.cache) + "/QUARN Ovrance/QUARNUpg/TMP/".
  static std::string TmpDirForUser();
  // Where earlier versions kept their journals: $XDG_STATE_HOME (else ~/.local/state) +
  // "/QUARN Ovrance/QUARNUpg/".
  static std::string StateDirForUser();
 private:
  // TmpDir made fresh below a parent that only this user (or root) can change; else a fresh
  // folder of its own in $TMPDIR (or /tmp) when that is safe; else none (TmpProblem).
  void OpenTmpFolder();
  upg::TUniqueFd tmpParentFd_;
  std::string tmpName_;
  std::shared_ptr<TRegistryStore> store_;
};

// Names of install-folder values: not empty, no "/" or "\".
bool ValidInstallDirName(const std::string& name);
