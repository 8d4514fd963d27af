#include "UUpgInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "TRegistryStore.h"
#include "UNumbers.h"
#include "UQuarnUpg.h"
#include "USignature.h"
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
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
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

uint64_t FoldVersion(const std::string& text) {
  uint64_t parts[4] = {0, 0, 0, 0};
  int count = 0;
  size_t i = 0;
  while (count < 4) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) break;
    uint64_t v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) v = v * 10 + uint64_t(text[i++] - '0');
    parts[count++] = v & 0xFFFFFFFFu;
    if (i >= text.size() || text[i] != '.') break;
    ++i;
  }
  if (count < 3) return 0;
  return ((parts[0] * 65536 + parts[1]) * 65536 + parts[2]) * 65536 + parts[3];
}

}  // namespace

bool IsOlderVersion(const std::string& installed, const std::string& wanted) {
  const uint64_t a = FoldVersion(installed), b = FoldVersion(wanted);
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

bool TUpgPackFile::NeedsUpgrade(const std::string& baseDir) const {
  try {
    if (baseDir.empty()) return false;  // never relative to wherever the updater runs
    const std::string path = DestPath(baseDir);
    if (FileExists(path)) {
      if (!Version.empty()) {
        const std::string installed = ProductVersionOf(path);
        return installed.empty() || IsOlderVersion(installed, Version);
      }
      return upg::FileSizeOf(path) != Size;
    }
    return !OnlyIfExists;
  } catch (...) {
    return false;
  }
}

bool TUpgPackFile::InstallFile(const std::string& baseDir, const std::string& cabDir) const {
  if (baseDir.empty()) return false;
  const std::string dest = DestPath(baseDir);
  const std::string source = upg::AddBackslash(cabDir) + FileName;
  if (upg::ForceFileDir(dest, true) < 0) return false;
  std::string bytes;
  if (!ReadFileBytes(source, bytes)) return false;
  struct stat st;
  mode_t mode = 0644;
  if (::stat(dest.c_str(), &st) == 0)
    mode = st.st_mode & 07777;  // the installed file keeps its mode
  else if (::stat(source.c_str(), &st) == 0)
    mode = st.st_mode & 0777;
  // A new file beside the old one, renamed over it: a running program or a loaded library
  // keeps its old image.
  std::string temp = dest + ".upgXXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), dest.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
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

bool TUpgPack::CheckUpgrade(TUpgPack* parent) {
  bool refused = false;
  const std::pair<int, int> os{owner_.OSMajor, owner_.OSMinor};
  if (os >= std::pair<int, int>{0, 1}) {
    const auto min = VersionPair(OSMin), max = VersionPair(OSMax);
    refused = (min >= std::pair<int, int>{0, 1} && os < min) || (max >= std::pair<int, int>{0, 1} && os > max);
  }
  // A package keeps its own folder; one that was not located here installs in its parent's.
  if (parent && BaseDir.empty()) BaseDir = parent->BaseDir;
  bool any = false;
  if (!refused)
    for (auto& f : Files) {
      if (f.NeedsUpgrade(BaseDir)) f.Upgrade = true;
      any = any || f.Upgrade;
    }
  busy_ = true;
  for (const auto& id : Needs)
    if (TUpgPack* p = owner_.FindPack(id); p && !p->busy_) p->SetMustUpgrade(p->CheckUpgrade(this));
  busy_ = false;
  return any;
}

bool TUpgPack::RunPackCommand(const std::string& command) {
  // Commands come from the network: only from a checked catalogue, as an argument vector,
  // and only a program named by its full path.
  if (!owner_.Verified) return false;
  upg::TStringList args = upg::SplitCommandLine(command);
  for (auto& a : args) a = upg::ReplaceText(a, "{app}", BaseDir, true, true);
  if (args.empty() || args[0].empty() || args[0][0] != '/') return false;
  return upg::RunArgsAndWait(args, 10);
}

bool TUpgPack::InstallPack(TUpgPack* parent) {
  if (parent && BaseDir.empty()) BaseDir = parent->BaseDir;
  bool ok = true;
  if (MustUpgrade()) {
    const std::string cabFile = owner_.TmpDir + ID + ".cab";
    const std::string cabDir = owner_.TmpDir + "CAB";
    if (BaseDir.empty() || !FileExists(cabFile)) return false;
    if (!VerifyFileSignature(cabFile, cabFile + ".sig", owner_.PublicKey)) return false;
    TCABFile cab;
    cab.CABFile = cabFile;
    if (cab.GetContents() != 0) return false;
    cab.CABFileContents.SelectAll();
    std::filesystem::create_directories(cabDir);
    upg::DeleteTree(cabDir);
    cab.TargetPath = cabDir;
    if (!cab.ExtractSelected()) return false;
    for (const auto& c : PreRun) RunPackCommand(c);
    for (const auto& f : Files)
      if (f.Upgrade && !f.InstallFile(BaseDir, cabDir)) ok = false;
    upg::DeleteTree(cabDir);
  }
  busy_ = true;
  for (const auto& id : Needs)
    if (TUpgPack* p = owner_.FindPack(id); p && !p->busy_) p->InstallPack(this);
  busy_ = false;
  if (MustUpgrade())
    for (const auto& c : PostRun) RunPackCommand(c);
  return ok;
}

std::vector<std::string> TUpgPack::FilesToUpgrade() const {
  std::vector<std::string> names;
  for (const auto& f : Files)
    if (f.Upgrade) names.push_back(f.FileName);
  return names;
}

// TUpgInfo ---------------------------------------------------------------------------

namespace {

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
      file.Size = StrToIntDef(Trim(value), 0);
    } else if (SameText(key, "VERSION")) {
      file.Version = Trim(value);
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
    if (p == "." || p == ".." || p.find("{app}") != std::string::npos)
      throw EUpgInfoError("The file " + name + " of the package " + packId + " leaves {app}");
    below.push_back(p);
  }
  file.Dest = below.empty() ? "{app}" : "{app}/" + Join(below);
  return file;
}

bool PlainName(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string::npos &&
         id.find('\0') == std::string::npos;
}

}  // namespace

TUpgInfo::TUpgInfo(const std::string& fileName, std::shared_ptr<TRegistryStore> store)
    : FileName(fileName), store_(store ? std::move(store) : std::make_shared<TRegistryStore>()) {
  if (!FileExists(fileName)) return;
  TIniFile ini(fileName);
  const int count = ini.ReadInteger("General", "Count", 0);
  for (int i = 1; i <= count; ++i) {
    const std::string section = "Pack" + std::to_string(i);
    auto pack = std::make_unique<TUpgPack>(*this);
    pack->ID = Trim(ini.ReadString(section, "ID", ""));
    if (!PlainName(pack->ID)) throw EUpgInfoError("The package " + section + " has no plain ID: " + pack->ID);
    pack->Name = ini.ReadString(section, "Name", "");
    pack->CabFileSize = ini.ReadInteger(section, "CabFileSize", 0);
    for (const auto& line : upg::ReadList(ini, section, "Files")) pack->Files.push_back(ParseFileLine(line, pack->ID));
    for (const auto& line : upg::ReadList(ini, section, "Constants"))
      if (!line.empty()) pack->ParseConstant(line);
    Packs.push_back(std::move(pack));
  }
}

TUpgPack* TUpgInfo::FindPack(const std::string& id) {
  for (auto& p : Packs)
    if (p->ID == id) return p.get();
  return nullptr;
}

bool TUpgInfo::CheckPacks(const TProgress& progress) {
  for (size_t i = 0; i < Packs.size(); ++i) {
    if (progress) progress(static_cast<int>(i));
    TUpgPack& p = *Packs[i];
    p.LocateBaseDir();
    if (p.Found) {
      p.Selected = true;
      p.SetMustUpgrade(p.CheckUpgrade(nullptr));
    }
  }
  return true;
}

bool TUpgInfo::InstallPacks(const TProgress& progress) {
  bool ok = true;
  for (size_t i = 0; i < Packs.size(); ++i) {
    if (progress) progress(static_cast<int>(i));
    if (Packs[i]->Selected && !Packs[i]->InstallPack(nullptr)) ok = false;
  }
  return ok;
}
