// The update catalogue "softupg.txt": per application (a package) where it is installed, which
// files it carries with their versions or sizes, what it needs, its system limits and its
// commands; which files are outdated here, and the installation of the downloaded cabinets.
// Every path from the catalogue stays inside its folder; a package's files are installed all
// or none (UUpgInstall). A package that another needs is evaluated and installed in the base
// folder of the package that needs it, once per folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

class TCustomIniFile;
class TRegistryStore;
class TUpgInfo;
struct TSignedFile;

// A catalogue that cannot be used (a constant without its value, a name that leaves its
// folder, a count beyond its limit).
class EUpgInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TInstallFolder;
class TPackageInstall;

class TUpgPackFile {
 public:
  bool Upgrade = false;  // to be replaced in at least one of the package's folders
  bool OnlyIfExists = false;
  std::string FileName;  // relative, with "/"
  std::string Version;
  int64_t Size = 0;
  bool SizeGiven = false;  // the line has SIZE: the cabinet's file must have that size
  std::string Dest;  // "{app}" or "{app}/folders"

  // The file's place for a base folder: Dest with "{app}" replaced, "/", FileName.
  std::string DestPath(const std::string& baseDir) const;
  // Its place below the base folder: the folders of Dest, then those of FileName and the name.
  std::vector<std::string> DestParts() const;
  // Whether the file must be replaced in that base folder. No link below the base folder is
  // followed: a link where the file should be is replaced, a link in place of one of its
  // folders is an error (no replacement).
  bool NeedsUpgrade(const std::string& baseDir) const;
};

// One folder a package is evaluated and installed in: its own base folder, or the base folder
// of a package that needs it.
struct TUpgTarget {
  std::string BaseDir;
  std::vector<bool> Upgrade;  // per file of the package
  bool MustUpgrade = false;
  enum TState { Fresh, Busy, Done };
  TState Checked = Fresh;
  TState Installed = Fresh;
  bool InstallOk = true;
};

class TUpgPack {
 public:
  explicit TUpgPack(TUpgInfo& owner) : owner_(owner) {}

  std::string ID, Name;
  std::string OSMin = "0.0", OSMax = "0.0";
  int64_t CabFileSize = 0;
  // The SHA-256 of the cabinet (64 hexadecimal digits), signed with the catalogue: only that
  // cabinet is installed under it. A package without one is refused.
  std::string CabSha256;
  // Its own folder when it was found installed, else the folder of the first package that
  // needs it.
  std::string BaseDir;
  std::vector<std::string> FExists, Needs, AppDirs, PreRun, PostRun;
  bool Found = false;
  bool Selected = false;
  bool Disabled = false;
  std::vector<TUpgPackFile> Files;
  std::vector<TUpgTarget> Targets;  // in the order they were met

  bool MustUpgrade() const { return mustUpgrade_; }
  void SetMustUpgrade(bool value) { mustUpgrade_ = mustUpgrade_ || value; }  // only ever raised

  void ParseConstant(const std::string& line);
  bool LocateBaseDir();
  // Evaluates the package in its own base folder, or with a parent in the parent's.
  bool CheckUpgrade(TUpgPack* parent);
  // Installs the package in its own base folder, or with a parent in the parent's.
  bool InstallPack(TUpgPack* parent);
  bool RunPackCommand(const std::string& command);
  // Why the open cabinet is not this package's (a bad signature, no CabSha256, another
  // hash); empty when it is. Read through the descriptor, which is then the one extracted.
  std::string CabinetRefusal(int cabFd, const std::string& signature) const;
  // The same without the signature, for a cabinet whose signature was just checked on that
  // descriptor: its CabSha256 alone.
  std::string CabinetHashRefusal(int cabFd) const;
  // Files marked for replacement.
  std::vector<std::string> FilesToUpgrade() const;
  // The target of that folder, or none when the package was never evaluated there.
  TUpgTarget* TargetIn(const std::string& baseDir);

 private:
  friend class TUpgInfo;
  bool CheckIn(const std::string& baseDir);
  bool InstallIn(const std::string& baseDir);
  // On success `switched` keeps the journal that holds the package's POSTRUN until it ran.
  bool InstallFiles(TUpgTarget& target, std::unique_ptr<TPackageInstall>& switched);
  bool RunIn(const std::string& command, const std::string& baseDir);
  TUpgInfo& owner_;
  bool mustUpgrade_ = false;
  bool lent_ = false;  // BaseDir was lent by a package that needs this one
};

class TUpgInfo {
 public:
  // Reads the catalogue file once; a missing file gives an empty catalogue. Raises
  // EUpgInfoError for a catalogue that cannot be used.
  TUpgInfo(const std::string& fileName, std::shared_ptr<TRegistryStore> store = {});
  // The same from a catalogue already read (the bytes that passed their signature check).
  TUpgInfo(TCustomIniFile& catalogue, std::shared_ptr<TRegistryStore> store = {});

  std::vector<std::unique_ptr<TUpgPack>> Packs;
  std::string FileName;

  // What the packages need from the updater's run.
  std::string TmpDir;                 // with "/"; the cabinets are TmpDir + ID + ".cab"
  // The open TMP folder (not owned); -1: TmpDir is opened when a package is installed, only
  // when no other user can change any folder on its way.
  int TmpFd = -1;
  std::string ProgramsRoot = "/opt";  // stands for "{pf}"
  std::string ExecDir;                // the updater's own folder (EXECDIR)
  int OSMajor = 0, OSMinor = 0;       // the system's version (0.0: no limits tested)
  std::string PublicKey;              // the cabinets are installed only with a valid signature
  bool Verified = false;              // the catalogue's own signature was checked: commands may run
  // The catalogue's bytes and signature as they were checked: kept beside the journal of an
  // install whose POSTRUN is pending, which a later start runs only from them.
  std::string CatalogueBytes, CatalogueSignature;
  // The per-user journal of earlier versions: while one is left, nothing is installed.
  std::string JournalFile;
  // This user's state folder, where the journals of the installation lie (empty: the default
  // of TJournalStore).
  std::string StateDir;
  // Called every tenth of a second while an install waits for another updater's install in
  // the same folder; false ends the wait and cancels the installation.
  std::function<bool()> WaitHook;
  // The installation was cancelled while it waited: nothing was installed.
  bool Cancelled = false;
  // What the installation found and finished of interrupted ones, one line each.
  std::vector<std::string> Notes;
  // Cabinets already downloaded and checked, open, by package ID; a package not found here
  // reads TmpDir + ID + ".cab" and its ".sig".
  std::map<std::string, const TSignedFile*> Cabinets;
  // Called at every step of a switch that changes the disk (tests stop the process there).
  std::function<void(const std::string& step)> InstallStepHook;
  // Why packages failed to install, one line each.
  std::vector<std::string> Errors;

  using TProgress = std::function<void(int index)>;
  bool CheckPacks(const TProgress& progress);
  bool InstallPacks(const TProgress& progress);
  TUpgPack* FindPack(const std::string& id);
  TRegistryStore& Store() { return *store_; }

 private:
  friend class TUpgPack;
  void Read(TCustomIniFile& ini);
  std::shared_ptr<TRegistryStore> store_;
  // The install folders of this installation, their locks held, by base folder (none: it
  // cannot be installed in).
  std::map<std::string, TInstallFolder*> folderOf_;
  int installDepth_ = 0;  // how deep in needs the package being installed lies (its journal)
  std::unordered_map<std::string, TUpgPack*> index_;  // the first package of each ID
};

// The POSTRUN commands of the package `id` in catalogue bytes (whose signature was checked);
// false when the catalogue cannot be read or has no such package.
bool CataloguePostRun(const std::string& catalogue, const std::string& id, std::vector<std::string>& commands);

// True only when both versions are non-zero and `wanted` is greater ("%u.%u.%u.%u", fewer than
// three numbers count as 0).
bool IsOlderVersion(const std::string& installed, const std::string& wanted);
// The product version of a file's version note as "a.b.c.d"; empty when it has none.
std::string ProductVersionOf(const std::string& fileName);
// The system's version from /etc/os-release (VERSION_ID "12" is 12.0); false when unknown.
bool OsReleaseVersion(int& major, int& minor, const std::string& osReleaseFile = "/etc/os-release");
