/*
 * Walks, lists and empties folders through open descriptors, runs commands, and turns numbers,
 * versions and text into the forms the updater needs. ListFiles, DeleteTree and MakeFreshFolderAt
 * open a folder and hand its descriptor to a recursive helper, which reads a level with
 * ReadEntries and opens subfolders relative to it without following links. OpenTrustedFolder walks
 * a full path in the same way, checking owner and mode at each step. A command line goes from
 * RunAndWait through SplitCommandLine to RunArgs, which maps the outcome. The functions keep no
 * state between calls; failures come back as results or in `why`.
 */
#include "UUpgUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "AtomicFile.h"
#include "IniFiles.h"
#include "UNumbers.h"
#include "USystemText.h"
#include "UUtils.h"
#include "UVersionInfo.h"

namespace upg {

// The leading "::" picks the global function; without it this one would call itself without end.
std::string AddBackslash(const std::string& path) { return ::AddBackslash(path); }

// Loops because write may take only part of the data. A result of 0 counts as failure, so the loop
// cannot spin; after false, some of the bytes may already be written.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

TStringList NamesIn(int dirFd) {
  TStringList names;
  // closedir also closes the descriptor it reads from, so it gets a duplicate. A duplicate shares
  // its reading position with the original, hence the rewind below: without it a second call on
  // the same folder would find nothing.
  const int fd = dirFd >= 0 ? ::dup(dirFd) : -1;
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

void TUniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string Join(const TStringList& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : std::string()) + parts[i];
  return out;
}

// Reads with pread, so the descriptor's own position neither matters nor moves. True only when the
// whole file was read; after false, `bytes` may be partly filled and must not be used.
bool ReadAllFrom(int fd, std::string& bytes, int64_t maxSize) {
  bytes.clear();
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size > maxSize) return false;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // End of file before the size fstat gave: the file shrank meanwhile.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  // One byte is tried past the end: getting it means the file grew, or reports size 0 yet has
  // content, as many files in /proc do. Either way the bytes are not the whole file.
  char extra;
  return ::pread(fd, &extra, 1, static_cast<off_t>(done)) == 0;
}

namespace {

struct TDirEntry {
  std::string name;
  struct stat st;
};

// The entries of an open folder, "." and ".." left out; links are stat'ed as links.
std::vector<TDirEntry> ReadEntries(int dirFd) {
  std::vector<TDirEntry> entries;
  const int fd = ::dup(dirFd);
  if (fd < 0) return entries;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return entries;
  }
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    TDirEntry entry{name, {}};
    // An entry that vanished since readdir named it is simply left out.
    if (::fstatat(dirFd, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

int OpenDirNoFollow(int atFd, const std::string& name) {
  return ::openat(atFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// One matching bit is enough, and 0 takes every entry. faReadOnly looks at the owner's write bit,
// not at whether this process may write.
bool HasAttributes(const TDirEntry& e, int attributes) {
  if (attributes == 0) return true;
  if ((attributes & faDirectory) && S_ISDIR(e.st.st_mode)) return true;
  if ((attributes & faArchive) && S_ISREG(e.st.st_mode)) return true;
  if ((attributes & faHidden) && !e.name.empty() && e.name[0] == '.') return true;
  if ((attributes & faReadOnly) && !(e.st.st_mode & S_IWUSR)) return true;
  return false;
}

// The mask and attributes choose what is listed, not where to look: a subfolder that does not
// match is still searched. `prefix` grows on the way down, so names come out relative to the first
// folder, as "a/b.txt".
void ListInto(int dirFd, const std::string& prefix, const std::string& mask, int attributes, bool recursive,
              TStringList& out) {
  const auto entries = ReadEntries(dirFd);
  for (const auto& e : entries)
    if (MatchesMask(e.name, mask) && HasAttributes(e, attributes)) out.push_back(prefix + e.name);
  if (!recursive) return;
  for (const auto& e : entries) {
    if (!S_ISDIR(e.st.st_mode)) continue;
    const int sub = OpenDirNoFollow(dirFd, e.name);
    if (sub < 0) continue;
    ListInto(sub, prefix + e.name + "/", mask, attributes, true, out);
    ::close(sub);
  }
}

// Removes what the folder holds, not the folder itself. A link is removed as a link, its target
// untouched. Failures are not reported, so a caller that needs the folder empty must find out
// itself, as MakeFreshFolderAt does by removing it.
void EmptyFolder(int dirFd) {
  const auto entries = ReadEntries(dirFd);
  for (const auto& e : entries) {
    if (!S_ISDIR(e.st.st_mode)) continue;
    const int sub = OpenDirNoFollow(dirFd, e.name);
    // A subfolder that cannot be opened is still tried for removal below, which works when it is
    // empty.
    if (sub >= 0) {
      EmptyFolder(sub);
      ::close(sub);
    }
    ::unlinkat(dirFd, e.name.c_str(), AT_REMOVEDIR);
  }
  for (const auto& e : entries)
    if (!S_ISDIR(e.st.st_mode)) ::unlinkat(dirFd, e.name.c_str(), 0);
}

// With a slash at the end, open would follow a link even under O_NOFOLLOW. "/" itself stays.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// No value only for an empty folder name; a folder that cannot be opened gives an empty list. The
// folder itself may be a link, those below it are not followed. Sorted because readdir promises no
// order.
std::optional<TStringList> ListFiles(const std::string& folder, const std::string& mask, int attributes,
                                     bool recursive) {
  if (folder.empty()) return std::nullopt;
  TStringList names;
  const int fd = ::open(WithoutTrailingSlashes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  ListInto(fd, "", mask, attributes, recursive, names);
  ::close(fd);
  std::sort(names.begin(), names.end());
  return names;
}

// Makes the folder part of `path`, parents included. Returns 1 when it made it, 0 when there was
// nothing to make, -1 on an error.
int32_t ForceFileDir(const std::string& path, bool warn) {
  const std::string folder = ExtractFilePath(path);
  if (folder.empty() || DirectoryExists(folder)) return 0;
  std::error_code ec;
  const bool made = std::filesystem::create_directories(folder, ec);
  if (ec) {
    if (warn) ShowWarning(ec.message() + " : \"" + folder + "\"");
    return -1;
  }
  return made ? 1 : 0;
}

// 0 stands for an empty file as well as for one that is missing, not regular or cannot be opened.
// Sizes past INT32_MAX are capped: 3 GB gives 2147483647.
int32_t FileSizeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_NONBLOCK keeps the open from hanging should a pipe have taken the file's place since the
    // stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      const bool ok = ::fstat(fd, &st) == 0;
      ::close(fd);
      if (ok) return static_cast<int32_t>(std::min<off_t>(st.st_size, INT32_MAX));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

void DeleteTree(const std::string& folder) {
  if (folder.empty()) return;
  const int fd = ::open(WithoutTrailingSlashes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  EmptyFolder(fd);
  ::close(fd);
}

void DeleteTreeAt(int dirFd) {
  if (dirFd >= 0) EmptyFolder(dirFd);
}

namespace {

// A folder only this user (or root) can change: owned by one of them, writable by nobody
// else, unless it is root's and sticky.
bool TrustedFolder(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::getuid() && st.st_uid != 0) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  // Others may add entries to a sticky folder but not rename or remove ours, so root's /tmp (1777)
  // passes while a root folder of mode 0775 does not.
  return st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
}

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

// Each part is opened from the descriptor of the one before, so a folder already checked cannot be
// swapped for another by renaming. On failure the result holds no descriptor and `why` says which
// part stopped the walk.
TUniqueFd OpenTrustedFolder(const std::string& path, bool create, std::string& why) {
  if (path.empty() || path[0] != '/') {
    why = "the folder " + path + " is not a full path";
    return TUniqueFd();
  }
  TUniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string walked;
  struct stat st;
  if (!dir.Valid() || ::fstat(dir.Get(), &st) != 0 || !TrustedFolder(st)) {
    why = "the folder / cannot be trusted";
    return TUniqueFd();
  }
  for (const auto& part : SplitString(path, '/', true, false)) {
    if (part.empty() || part == ".") continue;
    walked += "/" + part;
    if (part == "..") {
      why = "the folder " + path + " goes up with \"..\"";
      return TUniqueFd();
    }
    // A folder that already exists is fine here: it must pass the same checks below as a new one.
    if (create && ::mkdirat(dir.Get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
      why = ErrnoText("cannot make the folder " + walked);
      return TUniqueFd();
    }
    TUniqueFd next(::openat(dir.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) {
      why = ErrnoText("cannot open the folder " + walked + " (a link is never followed)");
      return TUniqueFd();
    }
    // Checks the opened descriptor, not the name, so what was checked is what is used next.
    if (::fstat(next.Get(), &st) != 0 || !TrustedFolder(st)) {
      why = "the folder " + walked + " may be changed by another user (owner " + std::to_string(st.st_uid) +
            ", mode " + OctalMode(st.st_mode) + ")";
      return TUniqueFd();
    }
    dir = std::move(next);
  }
  return dir;
}

// Gives an empty folder that only this user can enter. An earlier one is emptied and removed
// first, but only if it is a real folder of this user.
TUniqueFd MakeFreshFolderAt(int parentFd, const std::string& name, std::string& why) {
  struct stat st;
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
      why = name + " is no folder of this user";
      return TUniqueFd();
    }
    TUniqueFd old(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (old.Valid()) EmptyFolder(old.Get());
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) {
      why = ErrnoText("cannot remove the earlier folder " + name);
      return TUniqueFd();
    }
  }
  // Fails if anything took the name after the removal, so an existing folder is never taken for
  // the new one.
  if (::mkdirat(parentFd, name.c_str(), 0700) != 0) {
    why = ErrnoText("cannot make the folder " + name);
    return TUniqueFd();
  }
  TUniqueFd dir(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Valid() || ::fstat(dir.Get(), &st) != 0 || st.st_uid != ::getuid() ||
      ((st.st_mode & 077) != 0 && ::fchmod(dir.Get(), 0700) != 0)) {
    why = ErrnoText("cannot open the new folder " + name);
    return TUniqueFd();
  }
  return dir;
}

// With `merge` empty fields are dropped, without it they are kept, except one at the very end:
// "a//b/" gives "a", "b" or "a", "", "b". Trimming comes after that choice, so a field of blanks
// stays as an empty one.
TStringList SplitString(std::string_view text, char separator, bool merge, bool trim) {
  TStringList fields;
  std::string field;
  auto add = [&] { fields.push_back(trim ? Trim(field) : field); };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) {
      field += text[i];
      continue;
    }
    if (!merge || (i > 0 && text[i - 1] != separator)) add();
    field.clear();
  }
  if (!field.empty()) add();
  return fields;
}

std::string ReplaceChar(std::string text, char oldChar, char newChar) {
  std::replace(text.begin(), text.end(), oldChar, newChar);
  return text;
}

std::string ReplaceText(const std::string& text, const std::string& oldText, const std::string& newText,
                        bool ignoreCase, bool all) {
  // An empty needle would match at the same place for ever.
  if (oldText.empty()) return text;
  // Matches are found in the lowered copy but cut from the original, so LowerCase must keep every
  // byte position.
  const std::string hay = ignoreCase ? LowerCase(text) : text;
  const std::string needle = ignoreCase ? LowerCase(oldText) : oldText;
  std::string out;
  size_t from = 0;
  while (true) {
    const size_t at = hay.find(needle, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out += newText;
    // Goes on after the match and never searches the inserted text: "aa" to "a" turns "aaaa" into
    // "aa".
    from = at + oldText.size();
    if (!all) break;
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string SizeText(int64_t bytes) {
  // Rounds down, except that 1 to 1023 bytes count as 1 Kb. From 10000 Kb on it shows Mb: 10240000
  // bytes give "9 Mb".
  const int64_t k = (bytes >= 1 && bytes <= 1023) ? 1 : bytes / 1024;
  if (k > 9999) return std::to_string(k / 1024) + " Mb";
  return std::to_string(k) + " Kb";
}

// Quotes only group and are dropped; there is no escape character, and an unclosed quote runs to
// the end. `hasArg` lets "" count as an empty argument: a "b c"d "" gives a, b cd and an empty
// one.
TStringList SplitCommandLine(std::string_view commandLine) {
  TStringList args;
  std::string arg;
  bool inQuotes = false, hasArg = false;
  for (const char c : commandLine) {
    if (c == '"') {
      inQuotes = !inQuotes;
      hasArg = true;
    } else if (!inQuotes && (c == ' ' || c == '\t')) {
      if (hasArg) args.push_back(arg);
      arg.clear();
      hasArg = false;
    } else {
      arg += c;
      hasArg = true;
    }
  }
  if (hasArg) args.push_back(arg);
  return args;
}

bool RunAndWait(const std::string& commandLine, int seconds) {
  return RunArgsAndWait(SplitCommandLine(commandLine), seconds);
}

// True says that the command ended within the time, not that it succeeded: no exit code is looked
// at.
bool RunArgsAndWait(const TStringList& args, int seconds) {
  return RunArgs(args, seconds) == TRunEnd::Ended;
}

TRunEnd RunArgs(const TStringList& args, int seconds) {
  // Its input and output are ours: a package's POSTRUN may say what it does.
  std::optional<std::chrono::milliseconds> limit;
  // Zero or less sets no limit.
  if (seconds > 0) limit = std::chrono::seconds(seconds);
  switch (RunGroupAndWait(args, limit, false).end) {
    case TGroupRun::Ended:
      return TRunEnd::Ended;
    case TGroupRun::TimedOut:
      return TRunEnd::TimedOut;
    case TGroupRun::NotStarted:
    // Reported as NotStarted too, so callers cannot tell the two apart.
    case TGroupRun::Lost:
      break;
  }
  return TRunEnd::NotStarted;
}

// Reads `name`Count, then that many entries numbered from 0: FileCount=2 reads File0 and File1. A
// missing entry becomes an empty string, so the others keep their places.
TStringList ReadList(TCustomIniFile& ini, const std::string& section, const std::string& name) {
  const int count = ini.ReadInteger(section, name + "Count", 0);
  TStringList list;
  for (int i = 0; i < count; ++i) list.push_back(ini.ReadString(section, name + std::to_string(i), ""));
  return list;
}

// Either sign is taken as the decimal one, so thousands cannot be grouped: "1,234" is read as
// 1.234.
double StrToFloatDefAnySep(const std::string& text, double def) {
  std::string t = text;
  for (char& c : t)
    if (c == '.' || c == ',') c = DecimalSeparator;
  return StrToFloatDef(t, def);
}

// A minor number below 10 gets a leading zero, except 0 itself, and the third number becomes a
// letter: 3, 5, 2 gives "3.05b" and 3, 0, 0 gives "3.0". Prerelease wins over debug, and both
// count from 1, so a third number of 0 gives "RC 1".
std::string VersionTextOf(const uint16_t product[4], uint32_t flags) {
  std::string text = std::to_string(product[0]) + ".";
  if (product[1] == 0) {
    text += "0";
  } else {
    const std::string minor = std::to_string(product[1]);
    text += (minor.size() < 2 ? "0" : "") + minor;
  }
  const int release = product[2];
  if (flags & VS_FF_PRERELEASE)
    text += " RC " + std::to_string(release + 1);
  else if (flags & VS_FF_DEBUG)
    text += " DEBUG " + std::to_string(release + 1);
  else if (release >= 1 && release <= 26)
    text += static_cast<char>('a' + release - 1);
  else if (release > 26)
    text += "." + std::to_string(release);  // past "z" the rank is written as a number
  return text;
}

// Without version data the text is empty and `build` keeps its old value.
std::string GetVersionText(const std::string& path, int32_t* build) {
  const auto info = ReadVersionNote(path);
  if (!info) return {};
  if (build) *build = info->ProductVersion[3];
  return VersionTextOf(info->ProductVersion.data(), info->Flags);
}

std::string GetOwnVersionText(int32_t* build) { return GetVersionText(RunningProgramPath(), build); }

// Reports the running kernel's release and, as `servicePack`, the system's name from
// /etc/os-release. Null pointers are skipped. Only a failing uname gives false; a missing name
// just leaves `servicePack` empty.
bool GetWindowsVersion(int32_t* major, int32_t* minor, int32_t* build, int32_t* platformId,
                       std::string* servicePack) {
  utsname u{};
  if (::uname(&u) != 0) return false;
  int parts[3] = {0, 0, 0};
  const char* p = u.release;
  // Stops at the first number not followed by a dot: "5.15.0-91-generic" gives 5, 15, 0, and
  // "6.1-rc3" gives 6, 1 and leaves 0 for the third.
  for (int i = 0; i < 3 && *p; ++i) {
    while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) parts[i] = parts[i] * 10 + (*p++ - '0');
    if (*p != '.') break;
  }
  if (major) *major = parts[0];
  if (minor) *minor = parts[1];
  if (build) *build = parts[2];
  if (platformId) *platformId = 2;
  if (servicePack) {
    servicePack->clear();
    std::string osRelease;
    if (ReadFileBytes("/etc/os-release", osRelease))
      for (const auto& line : TextToLines(osRelease))
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
          // 12 is the length of "PRETTY_NAME="; a pair of double quotes around the value is taken
          // off.
          std::string v = line.substr(12);
          if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
          *servicePack = v;
        }
  }
  return true;
}

}  // namespace upg
