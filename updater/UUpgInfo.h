// The update catalogue "softupg.txt": per application (a package) where it is installed, which
// files it carries with their versions or sizes, what it needs, its system limits and its
// commands; which files are outdated here, and the installation of the downloaded cabinets.
// Every path from the catalogue stays inside its folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TRegistryStore;
class TUpgInfo;

// A catalogue that cannot be used (a constant without its value, a name that leaves its folder).
class EUpgInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TUpgPackFile {
 public:
  bool Upgrade = false;
  bool OnlyIfExists = false;
  std::string FileName;  // relative, with "/"
  std::string Version;
  int32_t Size = 0;
  std::string Dest;  // starts with "{app}"

  // The file's place for a base folder: Dest with "{app}" replaced, "/", FileName.
  std::string DestPath(const std::string& baseDir) const;
  bool NeedsUpgrade(const std::string& baseDir) const;
  // Copies the extracted file over the destination through a temporary file and a rename.
  bool InstallFile(const std::string& baseDir, const std::string& cabDir) const;
};

class TUpgPack {
 public:
  explicit TUpgPack(TUpgInfo& owner) : owner_(owner) {}

  std::string ID, Name;
  std::string OSMin = "0.0", OSMax = "0.0";
  int32_t CabFileSize = 0;
  std::string BaseDir;
  std::vector<std::string> FExists, Needs, AppDirs, PreRun, PostRun;
  bool Found = false;
  bool Selected = false;
  bool Disabled = false;
  std::vector<TUpgPackFile> Files;

  bool MustUpgrade() const { return mustUpgrade_; }
  void SetMustUpgrade(bool value) { mustUpgrade_ = mustUpgrade_ || value; }  // only ever raised

  void ParseConstant(const std::string& line);
  bool LocateBaseDir();
  bool CheckUpgrade(TUpgPack* parent);
  bool InstallPack(TUpgPack* parent);
  bool RunPackCommand(const std::string& command);
  // Files marked for replacement.
  std::vector<std::string> FilesToUpgrade() const;

 private:
  friend class TUpgInfo;
  TUpgInfo& owner_;
  bool mustUpgrade_ = false;
  bool busy_ = false;  // on the current chain of needs
};

class TUpgInfo {
 public:
  // Reads the catalogue; a missing file gives an empty one. Raises EUpgInfoError for a
  // catalogue that cannot be used.
  TUpgInfo(const std::string& fileName, std::shared_ptr<TRegistryStore> store = {});

  std::vector<std::unique_ptr<TUpgPack>> Packs;
  std::string FileName;

  // What the packages need from the updater's run.
  std::string TmpDir;            // with "/"; the cabinets are TmpDir + ID + ".cab"
  std::string ProgramsRoot = "/opt";  // stands for "{pf}"
  std::string ExecDir;           // the updater's own folder (EXECDIR)
  int OSMajor = 0, OSMinor = 0;  // the system's version (0.0: no limits tested)
  std::string PublicKey;         // the cabinets are installed only with a valid signature
  bool Verified = false;         // the catalogue's own signature was checked: commands may run

  using TProgress = std::function<void(int index)>;
  bool CheckPacks(const TProgress& progress);
  bool InstallPacks(const TProgress& progress);
  TUpgPack* FindPack(const std::string& id);
  TRegistryStore& Store() { return *store_; }

 private:
  std::shared_ptr<TRegistryStore> store_;
};

// True only when both versions are non-zero and `wanted` is greater ("%u.%u.%u.%u", fewer than
// three numbers count as 0).
bool IsOlderVersion(const std::string& installed, const std::string& wanted);
// The product version of a file's version note as "a.b.c.d"; empty when it has none.
std::string ProductVersionOf(const std::string& fileName);
// The system's version from /etc/os-release (VERSION_ID "12" is 12.0); false when unknown.
bool OsReleaseVersion(int& major, int& minor, const std::string& osReleaseFile = "/etc/os-release");
