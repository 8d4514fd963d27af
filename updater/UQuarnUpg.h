// The updater's state for one run: its own catalogue version and version text, its private
// TMP folder, the settings under "SOFTWARE\QUARN Ovrance\QUARNUpg" (last run, proxy) and the
// command line. The proxy password is kept protected for the user in the settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UUpgUtils.h"

class TCustomIniFile;
class TRegistryStore;

// The key of the install folders shared with the applications' installers: one text value
// per application, its name the application's, its data the folder.
extern const char* const InstallDirsKey;

class TQuarnUpg {
 public:
  // `args` are the command-line arguments after the program; `tmpDir` empty: the user's
  // private folder (TmpDirForUser); `stateDir` empty: StateDirForUser. An installation that
  // a crash interrupted is completed or rolled back here, before anything else.
  explicit TQuarnUpg(const std::vector<std::string>& args = {}, std::string tmpDir = {},
                     std::shared_ptr<TRegistryStore> store = {}, std::string stateDir = {});
  ~TQuarnUpg();
  TQuarnUpg(const TQuarnUpg&) = delete;
  TQuarnUpg& operator=(const TQuarnUpg&) = delete;

  void LoadSettings();
  // False when the settings could not be written.
  bool SaveSettings();
  bool StampLastLaunch();

  // The highest serial accepted from an update server for one of its files ("inetupg.txt",
  // "softupg.txt"), kept under SerialsKey; 0 when none was.
  uint64_t AcceptedSerial(const std::string& server, const std::string& file) const;
  bool KeepSerial(const std::string& server, const std::string& file, uint64_t serial);
  // Accepts the serial of a server's file that passed its signature check, or raises
  // std::runtime_error (saying both serials) when it is lower than one already accepted:
  // an older file is refused like a bad signature.
  void AcceptSerialOf(const std::string& server, const std::string& file, TCustomIniFile& ini);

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
  // The journal of the installation under way (in a private folder that outlives the run),
  // and what the start found of an interrupted one (empty: nothing).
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
  // $XDG_STATE_HOME (else ~/.local/state) + "/QUARN Ovrance/QUARNUpg/".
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
