#include "UUpgInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "TRegistryStore.h"
#include "UNumbers.h"
#include "UQuarnUpg.h"
#include "USignature.h"
#include "UUpgDownload.h"
#include "UUpgInstall.h"
#include "UUpgRecovery.h"
#include "UUpgUtils.h"
#include "UUtils.h"
#include "UVersionInfo.h"
#include "cabfiles.h"

namespace {

std::string ReplaceFirst(const std::string& text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  return at == std::string::npos ? text : text.substr(0, at) + with + text.substr(at + what.size());
}

std::string WithoutSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

std::string Join(const std::vector<std::string>& parts) {
  return upg::Join(parts, "/");
}

// "a.b" as an integer pair; what is no number counts as 0.
std::pair<int, int> VersionPair(const std::string& text) {
  const std::string t = upg::ReplaceChar(Trim(text), ',', '.');
  const size_t dot = t.find('.');
  int major = 0, minor = 0;
  if (!TryStrToInt(t.substr(0, dot), major)) major = 0;
  if (dot != std::string::npos && !TryStrToInt(t.substr(dot + 1), minor)) minor = 0;
  return {major, minor};
}

// A version's value, wide enough to hold whatever its numbers give.
using TVersionValue = unsigned __int128;

// The numbers at the start of a version text ("%u.%u.%u.%u"), at most four, each kept whole
// up to 2^64. Returns how many were read.
int VersionNumbers(const std::string& text, TVersionValue (&parts)[4]) {
  constexpr TVersionValue cap = TVersionValue{1} << 64;
  int count = 0;
  size_t i = 0;
  while (count < 4) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) break;
    TVersionValue v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
      v = std::min<TVersionValue>(v * 10 + unsigned(text[i++] - '0'), cap);
    parts[count++] = v;
    if (i >= text.size() || text[i] != '.') break;
    ++i;
  }
  return count;
}

// ((a * 65536 + b) * 65536 + c) * 65536 + d, computed whole: a number above 65535 carries
// into the one before it (1.2.70000 is 1.3.4464). 0 with fewer than three numbers.
TVersionValue FoldVersion(const std::string& text) {
  TVersionValue parts[4] = {0, 0, 0, 0};
  if (VersionNumbers(text, parts) < 3) return 0;
  return ((parts[0] * 65536 + parts[1]) * 65536 + parts[2]) * 65536 + parts[3];
}

// The value of 65535.65535.65535.65535, the newest version a version note holds.
constexpr TVersionValue NewestVersion = ~uint64_t{0};

}  // namespace

bool IsOlderVersion(const std::string& installed, const std::string& wanted) {
  const TVersionValue a = FoldVersion(installed), b = FoldVersion(wanted);
  return a != 0 && b != 0 && b > a;
}

std::string ProductVersionOf(const std::string& fileName) {
  const auto info = ReadVersionNote(fileName);
  return info ? VersionToText(info->ProductVersion) : std::string();
}

bool OsReleaseVersion(int& major, int& minor, const std::string& osReleaseFile) {
  std::string text;
  if (!ReadFileBytes(osReleaseFile, text)) return false;
  for (const auto& line : TextToLines(text)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    const auto [a, b] = VersionPair(v);
    if (a == 0 && b == 0) return false;
    major = a;
    minor = b;
    return true;
  }
  return false;
}

// TUpgPackFile -----------------------------------------------------------------------

std::string TUpgPackFile::DestPath(const std::string& baseDir) const {
  return upg::AddBackslash(ReplaceFirst(Dest, "{app}", WithoutSlash(baseDir))) + FileName;
}

std::vector<std::string> TUpgPackFile::DestParts() const {
  std::vector<std::string> parts =
      upg::SplitString(Dest.size() > 5 ? Dest.substr(6) : std::string(), '/', true, false);
  for (auto& p : upg::SplitString(FileName, '/', true, false)) parts.push_back(std::move(p));
  return parts;
}

bool TUpgPackFile::NeedsUpgrade(const std::string& baseDir) const {
  try {
    if (baseDir.empty()) return false;  // never relative to wherever the updater runs
    upg::TUniqueFd dir(::open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) return false;
    const std::vector<std::string> parts = DestParts();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      struct stat st;
      if (::fstatat(dir.Get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return !OnlyIfExists;
      if (!S_ISDIR(st.st_mode)) return false;  // a link or a file where a folder must be
      dir = upg::TUniqueFd(
          ::openat(dir.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir.Valid()) return false;
    }
    struct stat st;
    if (::fstatat(dir.Get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return !OnlyIfExists;
    if (S_ISLNK(st.st_mode)) return true;  // a file takes the link's place
    if (!S_ISREG(st.st_mode)) return false;
    upg::TUniqueFd file(
        ::openat(dir.Get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.Valid() || ::fstat(file.Get(), &st) != 0) return false;
    if (!Version.empty()) {
      const std::string installed = ProductVersionOf("/proc/self/fd/" + std::to_string(file.Get()));
      return installed.empty() || IsOlderVersion(installed, Version);
    }
    return st.st_size != Size;
  } catch (...) {
    return false;
  }
}

// TUpgPack ---------------------------------------------------------------------------

void TUpgPack::ParseConstant(const std::string& line) {
  const size_t bar = line.find('|');
  const std::string key = Trim(line.substr(0, bar));
  const std::string value = bar == std::string::npos ? std::string() : line.substr(bar + 1);
  auto need = [&] {
    if (value.empty()) throw EUpgInfoError("The constant " + key + " of the package " + ID + " has no value");
  };
  if (SameText(key, "NEED")) {
    need();
    Needs = upg::SplitString(value, ',', false, true);
  } else if (SameText(key, "APPDIR")) {
    need();
    AppDirs.push_back(value);
  } else if (SameText(key, "FEXISTS")) {
    need();
    FExists.push_back(upg::ReplaceChar(value, '\\', '/'));
  } else if (SameText(key, "DISABLEUPG")) {
    Disabled = true;
  } else if (SameText(key, "PRERUN")) {
    need();
    PreRun.push_back(value);
  } else if (SameText(key, "POSTRUN")) {
    need();
    PostRun.push_back(value);
  } else if (SameText(key, "OSMIN")) {
    need();
    OSMin = value;
  } else if (SameText(key, "OSMAX")) {
    need();
    OSMax = value;
  }
}

bool TUpgPack::LocateBaseDir() {
  std::string base;
  for (const auto& rule : AppDirs) {
    if (StartsWithNoCase(rule, "REGINSTALLDIRS=")) {
      const std::string dir = owner_.Store().ReadString(InstallDirsKey, rule.substr(15)).value_or("");
      if (!dir.empty() && DirectoryExists(dir)) base = dir;
    } else if (StartsWithNoCase(rule, "DEFAULTDIR=")) {
      const std::string dir = upg::ReplaceChar(ReplaceFirst(rule.substr(11), "{pf}", owner_.ProgramsRoot), '\\', '/');
      if (DirectoryExists(dir)) base = dir;
    } else if (StartsWithNoCase(rule, "EXECDIR")) {
      base = owner_.ExecDir;
    }
    if (!base.empty()) break;
  }
  if (base.empty()) return false;
  BaseDir = WithoutSlash(base);
  for (const auto& test : FExists)
    if (FileExists(ReplaceFirst(test, "{app}", BaseDir))) {
      Found = true;
      break;
    }
  return true;
}

TUpgTarget* TUpgPack::TargetIn(const std::string& baseDir) {
  for (auto& t : Targets)
    if (t.BaseDir == baseDir) return &t;
  return nullptr;
}

bool TUpgPack::CheckUpgrade(TUpgPack* parent) {
  return CheckIn(parent ? parent->BaseDir : BaseDir);
}

// Once per folder: a package met again through another chain of needs (a diamond) or
// further up the current chain (a cycle) is not evaluated again.
bool TUpgPack::CheckIn(const std::string& baseDir) {
  size_t index = 0;
  while (index < Targets.size() && Targets[index].BaseDir != baseDir) ++index;
  if (index == Targets.size()) Targets.push_back(TUpgTarget{baseDir, std::vector<bool>(Files.size(), false)});
  // Targets may grow below (a cycle of needs comes back here): always through the index.
  if (Targets[index].Checked != TUpgTarget::Fresh) return Targets[index].MustUpgrade;
  Targets[index].Checked = TUpgTarget::Busy;
  // A package that was not found installed takes the folder of the first package that needs it.
  if (!Found && !lent_ && !baseDir.empty()) {
    BaseDir = baseDir;
    lent_ = true;
  }
  bool refused = false;
  const std::pair<int, int> os{owner_.OSMajor, owner_.OSMinor};
  if (os >= std::pair<int, int>{0, 1}) {
    const auto min = VersionPair(OSMin), max = VersionPair(OSMax);
    refused = (min >= std::pair<int, int>{0, 1} && os < min) || (max >= std::pair<int, int>{0, 1} && os > max);
  }
  bool any = false;
  if (!refused)
    for (size_t i = 0; i < Files.size(); ++i)
      if (Files[i].NeedsUpgrade(baseDir)) {
        Targets[index].Upgrade[i] = true;
        Files[i].Upgrade = true;
        any = true;
      }
  Targets[index].MustUpgrade = any;
  for (const auto& id : Needs)
    if (TUpgPack* p = owner_.FindPack(id)) p->SetMustUpgrade(p->CheckIn(baseDir));
  Targets[index].Checked = TUpgTarget::Done;
  return any;
}

bool TUpgPack::RunPackCommand(const std::string& command) {
  return RunIn(command, BaseDir);
}

bool TUpgPack::RunIn(const std::string& command, const std::string& baseDir) {
  // Commands come from the network: only from a checked catalogue, as an argument vector,
  // and only a program named by its full path.
  return owner_.Verified && RunPackageCommand(command, baseDir);
}

bool TUpgPack::InstallPack(TUpgPack* parent) {
  return InstallIn(parent ? parent->BaseDir : BaseDir);
}

// Once per folder, like the evaluation. A package whose files could not all be replaced is
// left as it was and runs no POSTRUN; its needs are then not installed either. Its journal
// keeps the POSTRUN, while its needs install, until it ran.
bool TUpgPack::InstallIn(const std::string& baseDir) {
  TUpgTarget* target = TargetIn(baseDir);
  if (!target) return true;  // never evaluated there: nothing to replace
  if (target->Installed != TUpgTarget::Fresh) return target->InstallOk;
  const size_t index = static_cast<size_t>(target - Targets.data());
  target->Installed = TUpgTarget::Busy;
  const bool must = target->MustUpgrade;
  std::unique_ptr<TPackageInstall> switched;
  bool ok = !must || InstallFiles(*target, switched);
  if (ok) {
    ++owner_.installDepth_;
    for (const auto& id : Needs)
      if (TUpgPack* p = owner_.FindPack(id)) p->InstallIn(baseDir);
    --owner_.installDepth_;
    if (must) {
      if (owner_.InstallStepHook) owner_.InstallStepHook("postrun " + ID);
      for (const auto& c : PostRun) RunIn(c, baseDir);
    }
    if (switched) switched->PostRunDone();
  }
  Targets[index].Installed = TUpgTarget::Done;
  Targets[index].InstallOk = ok;
  return ok;
}

namespace {

// An extracted file of the cabinet folder, opened again for reading only when it is still the
// file that was made there (the same device and inode, a regular file); else no descriptor.
upg::TUniqueFd ReopenExtracted(int cabDirFd, const std::string& name, const struct stat& made) {
  const auto parts = upg::SplitString(name, '/', false, false);
  if (parts.empty()) return upg::TUniqueFd();
  const upg::TUniqueFd dir = OpenFolderBelow(cabDirFd, {parts.begin(), parts.end() - 1});
  if (!dir.Valid()) return upg::TUniqueFd();
  upg::TUniqueFd file(::openat(dir.Get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != made.st_dev ||
      st.st_ino != made.st_ino)
    return upg::TUniqueFd();
  return file;
}

}  // namespace

bool TUpgPack::InstallFiles(TUpgTarget& target, std::unique_ptr<TPackageInstall>& switched) {
  const std::string baseDir = target.BaseDir;
  const std::vector<bool> upgrade = target.Upgrade;
  auto fail = [&](const std::string& why) {
    owner_.Errors.push_back(Name + ": " + why);
    return false;
  };
  if (baseDir.empty()) return fail("no base folder");
  // Everything of the TMP folder goes through one open folder: what is checked, extracted
  // and staged can be swapped by nobody.
  upg::TUniqueFd ownTmp;
  int tmpFd = owner_.TmpFd;
  if (tmpFd < 0) {
    std::string why;
    ownTmp = upg::OpenTrustedFolder(WithoutSlash(owner_.TmpDir), false, why);
    if (!ownTmp.Valid()) return fail("no safe TMP folder: " + why);
    tmpFd = ownTmp.Get();
  }
  // The cabinet: checked and extracted through one open descriptor.
  const std::string cabName = ID + ".cab";
  const std::string cabFile = owner_.TmpDir + cabName;
  upg::TUniqueFd own;
  std::string signature;
  int cabFd = -1;
  if (const auto it = owner_.Cabinets.find(ID); it != owner_.Cabinets.end() && it->second) {
    cabFd = it->second->Fd.Get();
    signature = it->second->Signature;
  } else {
    own.Reset(::openat(tmpFd, cabName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    upg::TUniqueFd sig(::openat(tmpFd, (cabName + ".sig").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!own.Valid() || !sig.Valid() || !upg::ReadAllFrom(sig.Get(), signature, SignatureSize))
      return fail("the cabinet " + cabName + " is missing");
    cabFd = own.Get();
  }
  if (const std::string refusal = CabinetRefusal(cabFd, signature); !refusal.empty()) return fail(refusal);
  TCABFile cab;
  cab.CABFile = cabFile;
  cab.CABFileHandle = cabFd;
  if (cab.GetContents() != 0) return fail(cab.LastError());
  cab.CABFileContents.SelectAll();
  std::string why;
  const upg::TUniqueFd cabDir = upg::MakeFreshFolderAt(tmpFd, "CAB", why);
  if (!cabDir.Valid()) return fail("no folder for the files of " + cabName + ": " + why);
  struct TEmptyAfter {
    int fd;
    ~TEmptyAfter() { upg::DeleteTreeAt(fd); }
  } emptyAfter{cabDir.Get()};
  cab.TargetPath = owner_.TmpDir + "CAB";
  cab.TargetHandle = cabDir.Get();
  // Each extracted file closes at once (a package may carry thousands): it is known by its
  // device and inode in the private cabinet folder, and staged only when it is still that
  // very file, reopened there without following a link.
  std::map<std::string, struct stat> extracted;
  cab.OnFileExtracted = [&](TCABFile*, const std::string& name, upg::TUniqueFd file) {
    struct stat st;
    for (const auto& f : Files)
      if (f.FileName == name && ::fstat(file.Get(), &st) == 0) {
        extracted[name] = st;
        return;
      }
  };
  if (!cab.ExtractSelected()) return fail(cab.LastError());
  if (owner_.InstallStepHook) owner_.InstallStepHook("extracted " + cabName);

  const auto folder = owner_.folderOf_.find(baseDir);
  if (folder == owner_.folderOf_.end() || !folder->second) return fail("the folder " + baseDir + " cannot be used");
  auto kept = std::make_unique<TPackageInstall>(*folder->second, owner_.installDepth_);
  TPackageInstall& install = *kept;
  install.OnStep = owner_.InstallStepHook;
  // Commands run only from a checked catalogue, which the journal keeps while they wait.
  if (owner_.Verified) install.SetPostRun(PostRun, owner_.CatalogueBytes, owner_.CatalogueSignature, ID);
  for (size_t i = 0; i < Files.size(); ++i) {
    const auto it = extracted.find(Files[i].FileName);
    struct stat st {};
    const bool present = it != extracted.end() && (st = it->second, S_ISREG(st.st_mode));
    if (present && Files[i].SizeGiven && st.st_size != Files[i].Size)
      return fail("the file " + Files[i].FileName + " of the cabinet " + cabName + " has " +
                  std::to_string(st.st_size) + " bytes where the catalogue gives SIZE=" +
                  std::to_string(Files[i].Size));
    if (!upgrade[i]) continue;
    if (!present) return fail("the file " + Files[i].FileName + " is not in the cabinet " + cabName);
    // One extracted file may go to more than one place.
    install.Add(Files[i].DestParts(), [folder = cabDir.Get(), name = Files[i].FileName, made = st] {
      return ReopenExtracted(folder, name, made);
    });
  }
  std::string error;
  if (!install.Stage(error)) return fail(error);
  for (const auto& c : PreRun) RunIn(c, baseDir);
  if (!install.Switch(error)) return fail(error);
  switched = std::move(kept);
  return true;
}

std::string TUpgPack::CabinetRefusal(int cabFd, const std::string& signature) const {
  const std::string cabName = ID + ".cab";
  if (!VerifyOpenFile(cabFd, cabName, signature, owner_.PublicKey)) return NotVerifiedText(cabName);
  return CabinetHashRefusal(cabFd);
}

std::string TUpgPack::CabinetHashRefusal(int cabFd) const {
  // A genuine cabinet of another release is refused too: the signed catalogue names its hash.
  return Sha256Refusal(cabFd, ID + ".cab", CabSha256, "CabSha256", "the catalogue");
}

std::vector<std::string> TUpgPack::FilesToUpgrade() const {
  std::vector<std::string> names;
  for (const auto& f : Files)
    if (f.Upgrade) names.push_back(f.FileName);
  return names;
}

// TUpgInfo ---------------------------------------------------------------------------

namespace {

// A size of the catalogue: decimal digits, 0 when it is no such number (empty, a sign,
// letters); true when it was one. Only digits beyond 2^63 - 1, which would be misread,
// refuse the catalogue.
bool SizeOrZero(const std::string& text, const std::string& owner, const std::string& key, int64_t& size) {
  size = 0;
  if (ParseFileNumber(text, size)) return true;
  size = 0;
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
    throw EUpgInfoError(owner + " gives " + key + "=" + text + ", a number too large to be read");
  return false;
}

TUpgPackFile ParseFileLine(const std::string& line, const std::string& packId) {
  const auto fields = upg::SplitString(line, '|', false, false);
  TUpgPackFile file;
  const std::string name = fields.empty() ? std::string() : Trim(fields[0]);
  const auto parts = TCABFile::SafeNameParts(name);
  if (parts.empty()) throw EUpgInfoError("The package " + packId + " names a file outside its folder: " + name);
  file.FileName = Join(parts);
  for (size_t i = 1; i < fields.size(); ++i) {
    const size_t eq = fields[i].find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(fields[i].substr(0, eq));
    const std::string value = fields[i].substr(eq + 1);
    if (SameText(key, "SIZE")) {
      // What is no number is 0 and not checked against the cabinet's file.
      file.SizeGiven =
          SizeOrZero(Trim(value), "The file " + name + " of the package " + packId, "SIZE", file.Size);
    } else if (SameText(key, "VERSION")) {
      file.Version = Trim(value);
      // No file's version reaches it: the file would be replaced at every run, and 64 bits,
      // which a version's value is compared in, would misread it.
      if (FoldVersion(file.Version) > NewestVersion)
        throw EUpgInfoError("The file " + name + " of the package " + packId + " gives VERSION=" +
                            file.Version + ", a version above 65535.65535.65535.65535 that no file can have");
    } else if (SameText(key, "DEST")) {
      file.Dest = value;
    } else if (SameText(key, "ONLYIFEXISTS")) {
      file.OnlyIfExists = true;
    }
  }
  // The destination is the application's folder or one below it.
  const std::string dest = Trim(file.Dest);
  if (dest.rfind("{app}", 0) != 0)
    throw EUpgInfoError("The file " + name + " of the package " + packId + " has no destination in {app}");
  std::vector<std::string> below;
  for (const auto& p : upg::SplitString(upg::ReplaceChar(dest.substr(5), '\\', '/'), '/', true, false)) {
    if (p.empty()) continue;
    if (p == "." || p == ".." || p.find("{app}") != std::string::npos || p.find('\0') != std::string::npos)
      throw EUpgInfoError("The file " + name + " of the package " + packId + " leaves {app}");
    below.push_back(p);
  }
  file.Dest = below.empty() ? "{app}" : "{app}/" + Join(below);
  return file;
}

bool PlainName(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string::npos &&
         id.find('\0') == std::string::npos && id.size() + 4 <= MaxSignedNameLength;
}

// A count of the catalogue (0 when absent), never beyond its limit; one that cannot be read
// refuses the catalogue: counted as 0, it would leave packages, files or constants out
// without a word.
int64_t Number(TCustomIniFile& ini, const std::string& section, const std::string& name, int64_t limit) {
  const auto value = ReadFileNumber(ini, section, name);
  if (!value) throw EUpgInfoError(NotANumberText("The catalogue's " + section, name, ini.ReadString(section, name, "")));
  if (*value > limit)
    throw EUpgInfoError("The catalogue's " + section + " gives " + name + "=" + std::to_string(*value) +
                        ", more than the " + std::to_string(limit) + " that are read");
  return *value;
}

}  // namespace

TUpgInfo::TUpgInfo(const std::string& fileName, std::shared_ptr<TRegistryStore> store)
    : FileName(fileName), store_(store ? std::move(store) : std::make_shared<TRegistryStore>()) {
  upg::TUniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return;
  std::string bytes;
  if (!upg::ReadAllFrom(fd.Get(), bytes, upglimits::CatalogueSize))
    throw EUpgInfoError("The catalogue " + fileName + " cannot be read or is too large");
  TIniText ini(bytes);
  Read(ini);
}

TUpgInfo::TUpgInfo(TCustomIniFile& catalogue, std::shared_ptr<TRegistryStore> store)
    : store_(store ? std::move(store) : std::make_shared<TRegistryStore>()) {
  Read(catalogue);
}

void TUpgInfo::Read(TCustomIniFile& ini) {
  const int64_t count = Number(ini, "General", "Count", upglimits::Packages);
  for (int64_t i = 1; i <= count; ++i) {
    const std::string section = "Pack" + std::to_string(i);
    auto pack = std::make_unique<TUpgPack>(*this);
    pack->ID = Trim(ini.ReadString(section, "ID", ""));
    if (!PlainName(pack->ID)) throw EUpgInfoError("The package " + section + " has no plain ID: " + pack->ID);
    pack->Name = ini.ReadString(section, "Name", "");
    SizeOrZero(Trim(ini.ReadString(section, "CabFileSize", "")), "The catalogue's " + section, "CabFileSize",
               pack->CabFileSize);
    pack->CabSha256 = Trim(ini.ReadString(section, "CabSha256", ""));
    Number(ini, section, "FilesCount", upglimits::FileLines);
    Number(ini, section, "ConstantsCount", upglimits::ConstantLines);
    for (const auto& line : upg::ReadList(ini, section, "Files")) pack->Files.push_back(ParseFileLine(line, pack->ID));
    for (const auto& line : upg::ReadList(ini, section, "Constants"))
      if (!line.empty()) pack->ParseConstant(line);
    index_.emplace(pack->ID, pack.get());
    Packs.push_back(std::move(pack));
  }
}

TUpgPack* TUpgInfo::FindPack(const std::string& id) {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second;
}

bool TUpgInfo::CheckPacks(const TProgress& progress) {
  // Every package is located before any is evaluated: a package that another needs is
  // then known to be installed in its own right or not.
  for (auto& p : Packs) p->LocateBaseDir();
  for (size_t i = 0; i < Packs.size(); ++i) {
    if (progress) progress(static_cast<int>(i));
    TUpgPack& p = *Packs[i];
    if (p.Found) {
      p.Selected = true;
      p.SetMustUpgrade(p.CheckUpgrade(nullptr));
    }
  }
  return true;
}

bool CataloguePostRun(const std::string& catalogue, const std::string& id, std::vector<std::string>& commands) {
  try {
    TIniText ini(catalogue);
    TUpgInfo info(ini);
    const TUpgPack* pack = info.FindPack(id);
    if (!pack) return false;
    commands = pack->PostRun;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TUpgInfo::InstallPacks(const TProgress& progress) {
  // Never over a per-user journal that an earlier version left and that could not be recovered.
  if (const auto left = JournalsLeft(JournalFile); !JournalFile.empty() && !left.empty()) {
    Errors.push_back("Nothing was installed: an earlier installation was cut short and its journal " +
                     left.front() + " was kept; look at the files it names, then remove it.");
    return false;
  }
  // Every folder this installation writes is locked first, in one order for every updater
  // (by device and inode), waiting for another user's install there to end; what an
  // interrupted install left there is finished or rolled back before anything else.
  std::vector<std::unique_ptr<TInstallFolder>> folders;
  folderOf_.clear();
  for (const auto& pack : Packs)
    for (const auto& target : pack->Targets) {
      if (!target.MustUpgrade || target.BaseDir.empty() || folderOf_.count(target.BaseDir)) continue;
      auto folder = std::make_unique<TInstallFolder>(target.BaseDir, true, upg::TUniqueFd(), StateDir);
      folderOf_[target.BaseDir] = folder->Valid() ? folder.get() : nullptr;
      if (!folder->Valid()) Errors.push_back("Nothing was installed in " + target.BaseDir + ": " + folder->Why());
      folders.push_back(std::move(folder));
    }
  std::vector<TInstallFolder*> order;
  for (const auto& f : folders)
    if (f->Valid()) order.push_back(f.get());
  auto key = [](const TInstallFolder* f) { return std::make_pair(f->BaseStat().st_dev, f->BaseStat().st_ino); };
  std::sort(order.begin(), order.end(), [&](auto* a, auto* b) { return key(a) < key(b); });
  TRecoveryRules rules;
  rules.publicKey = PublicKey;
  rules.postRunOf = CataloguePostRun;
  rules.stateFolder = StateDir;
  TInstallFolder* previous = nullptr;
  bool previousUsable = false;
  Cancelled = false;
  for (TInstallFolder* folder : order) {
    // Two names of one folder share its lock.
    if (previous && key(previous) == key(folder)) {
      for (auto& [base, f] : folderOf_)
        if (f == folder) f = previousUsable ? previous : nullptr;
      continue;
    }
    previous = folder;
    bool usable = folder->Lock(true, [this] {
      if (!WaitHook || WaitHook()) return true;
      Cancelled = true;
      return false;
    });
    if (Cancelled) {
      // Nothing is installed anywhere: the user gave up the whole installation.
      Errors.push_back(
          "Nothing was installed: the installation was cancelled while it waited for another "
          "installation in " +
          folder->BaseDir() + " to end.");
      folderOf_.clear();
      return false;
    }
    // Another user's install ended there while this one waited: it may have put a newer
    // release in place than the one evaluated here.
    const bool waited = usable && folder->Busy();
    std::string note, refusal;
    bool acted = false;
    if (usable) note = RecoverInstallFolder(*folder, rules, usable, &refusal, &acted);
    if (!note.empty()) Notes.push_back(note);
    if (!usable || acted || waited) {
      // What was evaluated there is no longer what lies there: nothing is installed in it now.
      std::string why;
      if (!folder->Held())
        why = folder->Why();
      else if (!usable)
        why = refusal;
      else if (acted)
        why = "an interrupted installation there was finished first; run the update again";
      else
        why = "another installation there ended while this one waited; run the update again";
      Errors.push_back("Nothing was installed in " + folder->BaseDir() + ": " + why);
      for (auto& [base, f] : folderOf_)
        if (f == folder) f = nullptr;
    }
    previousUsable = usable && !acted && !waited;
  }
  bool ok = true;
  for (size_t i = 0; i < Packs.size(); ++i) {
    if (progress) progress(static_cast<int>(i));
    if (Packs[i]->Selected && !Packs[i]->InstallPack(nullptr)) ok = false;
  }
  folderOf_.clear();
  // A package that failed as another's need fails the installation too: it is said.
  return ok && Errors.empty();
}
