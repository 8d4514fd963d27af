// The updater's text files from the servers. First byte even: the catalogue "softupg.txt",
// read, evaluated against an installation in the scratch folder, and the files of every
// package evaluated there switched in (contents of our own). Odd: the server list
// "inetupg.txt". The invariants: counts within their limits, sizes that are no number read
// as 0, no version beyond what a file can have, every destination below its base
// folder, one evaluation per package and folder, nothing written outside the base folder, no
// link left behind by an install, every access point with its host and path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "AtomicFile.h"
#include "FuzzSupport.h"
#include "IniFiles.h"
#include "TRegistryStore.h"
#include "UQuarnUpg.h"
#include "UUpgDownload.h"
#include "UUpgInfo.h"
#include "UUpgInstall.h"
#include "UUtils.h"

namespace fs = std::filesystem;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& Root() {
  static const std::string root = fuzz::ScratchDir() + "upg";
  return root;
}

// Two installed applications, the store that locates them and a file outside them all.
std::shared_ptr<TRegistryStore> Installation() {
  static std::shared_ptr<TRegistryStore> store;
  std::error_code ec;
  fs::remove_all(Root() + "/apps", ec);
  for (const char* f :
       {"/apps/trelmo/help", "/apps/other", "/outside", "/exec", "/programs/Brisol", "/state"})
    fs::create_directories(Root() + f);
  fs::permissions(Root() + "/state", fs::perms::owner_all, fs::perm_options::replace);
  for (const char* f : {"/apps/trelmo/trelmo", "/apps/trelmo/help/new.txt", "/apps/other/c.txt",
                        "/programs/Brisol/brisol", "/outside/keep"})
    WriteFileAtomic(Root() + f, "installed");
  if (!store) {
    store = std::make_shared<TRegistryStore>(Root() + "/registry.reg");
    store->WriteString(InstallDirsKey, "Trelmo", Root() + "/apps/trelmo");
    store->WriteString(InstallDirsKey, "Other", Root() + "/apps/other");
    WriteFileAtomic(Root() + "/content", "new content");
  }
  return store;
}

// A folder of the scratch applications (after every "..", "." and link is resolved): the
// only places files are ever switched into.
bool InScratchApplications(const std::string& folder) {
  std::error_code ec;
  const std::string apps = fs::canonical(Root() + "/apps", ec).string() + "/";
  const std::string real = fs::canonical(folder, ec).string();
  return !ec && real.size() > apps.size() && real.compare(0, apps.size(), apps) == 0;
}

// Every entry below `folder` is a real file or folder (an install leaves no link), and none
// is a copy the switch makes beside a file (its name and ".quarnupg-new" or ".quarnupg-old")
// unless a catalogue named that file itself.
void CheckTree(const std::string& folder, const std::set<std::string>& placed) {
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    Check(!it->is_symlink());
    const std::string name = it->path().filename().string();
    if (name.ends_with(".quarnupg-new") || name.ends_with(".quarnupg-old"))
      Check(placed.count(it->path().lexically_normal().string()) != 0);
  }
}

void FuzzCatalogue(std::string_view text) {
  const auto store = Installation();
  TIniText ini(text);
  std::unique_ptr<TUpgInfo> info;
  try {
    info = std::make_unique<TUpgInfo>(ini, store);
  } catch (const EUpgInfoError&) {
    return;
  }
  info->TmpDir = Root() + "/tmp/";
  info->ExecDir = Root() + "/exec";
  info->ProgramsRoot = Root() + "/programs";
  info->OSMajor = 12;
  info->JournalFile = Root() + "/state/install.journal";
  info->StateDir = Root() + "/state";
  Check(info->Packs.size() <= static_cast<size_t>(upglimits::Packages));
  for (const auto& pack : info->Packs) {
    Check(pack->Files.size() <= static_cast<size_t>(upglimits::FileLines));
    Check(!pack->ID.empty() && pack->ID.find('/') == std::string::npos && pack->ID != "." &&
          pack->ID != "..");
    Check(info->FindPack(pack->ID) != nullptr);
    Check(pack->CabFileSize >= 0);
    for (const auto& file : pack->Files) {
      // A size that is no number is 0 and unchecked; no version accepted is newer than the
      // newest a file can have (its file would be replaced at every run).
      Check(file.Size >= 0 && (file.SizeGiven || file.Size == 0));
      Check(!IsOlderVersion("65535.65535.65535.65535", file.Version));
      const auto parts = file.DestParts();
      Check(!parts.empty());
      for (const auto& p : parts)
        Check(!p.empty() && p != "." && p != ".." &&
              p.find_first_of(std::string("/\\\0", 3)) == std::string::npos);
      const std::string base = Root() + "/apps/trelmo";
      Check(file.DestPath(base) == base + "/" + [&] {
        std::string joined;
        for (const auto& p : parts) joined += (joined.empty() ? "" : "/") + p;
        return joined;
      }());
    }
  }
  info->CheckPacks(nullptr);
  for (const auto& pack : info->Packs) {
    std::set<std::string> folders;
    for (const auto& t : pack->Targets) {
      Check(folders.insert(t.BaseDir).second);  // once per folder
      Check(t.Upgrade.size() == pack->Files.size());
      Check(t.Checked == TUpgTarget::Done);
      bool any = false;
      for (const bool u : t.Upgrade) any = any || u;
      Check(any == t.MustUpgrade);
      if (t.MustUpgrade) Check(pack->MustUpgrade());
    }
    if (pack->Found) Check(pack->Selected && pack->TargetIn(pack->BaseDir) != nullptr);
  }
  // The switch of what was found outdated, in the scratch applications only.
  std::set<std::string> placedPaths;
  for (const auto& pack : info->Packs)
    for (const auto& t : pack->Targets) {
      if (!t.MustUpgrade || !InScratchApplications(t.BaseDir)) continue;
      TInstallFolder folder(t.BaseDir, true, upg::TUniqueFd(), Root() + "/state");
      Check(folder.Lock(false));
      TPackageInstall install(folder, 0);
      std::vector<std::vector<std::string>> placed;
      for (size_t i = 0; i < pack->Files.size(); ++i) {
        if (!t.Upgrade[i]) continue;
        install.Add(pack->Files[i].DestParts(),
                    upg::TUniqueFd(::open((Root() + "/content").c_str(), O_RDONLY)));
        placed.push_back(pack->Files[i].DestParts());
        placedPaths.insert(fs::path(pack->Files[i].DestPath(t.BaseDir)).lexically_normal().string());
      }
      std::string error;
      const bool done = install.Stage(error) && install.Switch(error);
      Check(!folder.AnyOwnJournal());  // an ended install leaves no journal in the state folder
      if (done)
        for (const auto& parts : placed) {
          std::string path = t.BaseDir;
          for (const auto& p : parts) path += "/" + p;
          struct stat st;
          Check(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07000) == 0);
        }
      CheckTree(t.BaseDir, placedPaths);
    }
  std::string keep;
  Check(ReadFileBytes(Root() + "/outside/keep", keep) && keep == "installed");
  Check(std::distance(fs::directory_iterator(Root() + "/outside"), fs::directory_iterator()) == 1);
}

void FuzzServerList(std::string_view text) {
  TIniText ini(text);
  (void)ini.ReadString("General", "Service", "");
  (void)ini.ReadInteger("General", "UpgVersion", 0);
  // Decimal digits only: a count that cannot be read refuses the file, never counts as 0.
  const auto count = ReadFileNumber(ini, "General", "USCount");
  try {
    const auto points = ReadAccessPoints(ini);
    Check(count && *count <= upglimits::AccessPoints);
    Check(points.size() <= static_cast<size_t>(std::max<int64_t>(*count, 1)));
    for (const auto& p : points) Check(!p.Host.empty() && !p.Path.empty());
  } catch (const std::runtime_error&) {
    Check(!count || *count > upglimits::AccessPoints);
  }
  const std::string serialText = ini.ReadString("General", "Serial", "0");
  try {
    const uint64_t serial = ReadSerial(ini, "inetupg.txt");
    Check(serialText.find_first_not_of("0123456789") == std::string::npos && !serialText.empty());
    Check(std::to_string(serial) ==
          serialText.substr(std::min(serialText.find_first_not_of('0'), serialText.size() - 1)));
  } catch (const std::runtime_error&) {
    uint64_t ignored;
    Check(!ParseSerial(serialText, ignored));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::AsText(data + 1, size - 1);
  if (data[0] % 2 == 0)
    FuzzCatalogue(text);
  else
    FuzzServerList(text);
  return 0;
}
