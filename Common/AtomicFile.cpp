#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "UTextCodec.h"
#include "UUtils.h"

namespace {
std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A link that another user may have made to aim a save at a file of the user: one whose owner
// is neither the user, nor root, nor the owner of what it leads to. A link of that kind is
// never needed to reach a file: its owner could only be pointing at somebody else's file.
// The kernel's protected_symlinks rule is not enough here: it trusts any link in a folder that
// its owner made (a "Calibration" folder another user made first in /tmp), and no link outside
// sticky folders. The rule holds for root as well.
// `leadsTo` is the link's own text, read from the link that `st` describes (never the link's
// name looked up again, which another user may have swapped since).
bool ForeignLink(const std::string& leadsTo, const struct stat& st) {
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return false;
  struct stat target;
  return ::stat(leadsTo.c_str(), &target) != 0 || target.st_uid != st.st_uid;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A path cut into its names; "." and empty names (a doubled "/") dropped.
void PushNames(const std::string& path, std::vector<std::string>& todo) {
  std::vector<std::string> names;
  for (std::string& name : SplitString(path, '/', 0, false))
    if (!name.empty() && name != ".") names.push_back(std::move(name));
  // `todo` is taken from its back: the first name goes last.
  todo.insert(todo.end(), std::make_move_iterator(names.rbegin()), std::make_move_iterator(names.rend()));
}

// The part of a path walked so far: folders that are no links (and leading ".." of a relative
// path), so that the parent of one is found by its name.
struct TWalked {
  bool absolute = false;
  std::vector<std::string> names;
  std::string Path() const {
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < names.size(); ++i) out += (i ? "/" : "") + names[i];
    return out;
  }
  std::string Folder() const { return names.empty() && !absolute ? std::string(".") : Path(); }
  void Up() {
    if (!names.empty() && names.back() != "..")
      names.pop_back();
    else if (!absolute)
      names.push_back("..");
  }
};

// The file a path names, found as the kernel walks it, with every symbolic link on the way
// (a folder of the path, its last name, and each link a link leads to) replaced by what it
// points to. A dangling link at the end gives its target, which the write then creates. The
// result holds no link at the time of the walk, so a rename over it replaces that file and a
// link stays a link. False, and why in `error`, at a loop of links or at a link the kernel's
// rule would not follow (see ForeignLink).
bool ResolveLinks(const std::string& requested, std::string& target, std::string* error) {
  TWalked walked;
  walked.absolute = requested.starts_with("/");
  std::vector<std::string> todo;
  PushNames(requested, todo);
  for (int hops = 0; !todo.empty();) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == "..") {
      walked.Up();
      continue;
    }
    walked.names.push_back(std::move(name));
    const std::string path = walked.Path();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode))) {
      // What does not exist, or is no folder, ends the walk: the write fails there or
      // creates the last name.
      while (!todo.empty()) {
        walked.names.push_back(std::move(todo.back()));
        todo.pop_back();
      }
      break;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    walked.names.pop_back();
    if (++hops > 40) {
      errno = ELOOP;
      if (error) *error = ErrnoText("cannot write", requested);
      return false;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    // The text read must be that of the link judged here, not of one put in its place since.
    struct stat again;
    const bool swapped = n > 0 && (::lstat(path.c_str(), &again) != 0 || !SameFile(st, again));
    if (swapped) errno = EAGAIN;
    if (n <= 0 || swapped) {
      if (error) *error = ErrnoText("cannot write", requested);
      return false;
    }
    const std::string link(buf, static_cast<size_t>(n));
    if (ForeignLink(link[0] == '/' ? link : walked.Folder() + "/" + link, st)) {
      if (error)
        *error = "cannot write " + requested + ": " + (path == requested ? std::string("it") : path) +
                 " is a link made by another user (uid " + std::to_string(st.st_uid) +
                 ") to a file that is not his, and is not followed";
      errno = EACCES;
      return false;
    }
    if (link[0] == '/') walked = TWalked{true, {}};
    PushNames(link, todo);
  }
  target = walked.Path();
  if (target.empty()) target = ".";
  return true;
}

// The name of a temporary file made for a write of the file `name`: "." + name + "." and the
// six letters or digits that mkostemp puts in place of "XXXXXX".
bool IsTempNameOf(const std::string& entry, const std::string& name) {
  const size_t head = name.size() + 2;
  if (entry.size() != head + 6 || entry[0] != '.' || entry.compare(1, name.size(), name) != 0 ||
      entry[head - 1] != '.')
    return false;
  for (size_t i = head; i < entry.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(entry[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// A path without links (as ResolveLinks gives it), made absolute and plain.
std::string AbsolutePlain(const std::string& path) {
  const std::string whole = path.starts_with("/") ? path : GetCurrentDir() + "/" + path;
  std::vector<std::string> names;
  for (std::string& name : SplitString(whole, '/', 0, false)) {
    if (name.empty() || name == ".") continue;
    if (name != "..")
      names.push_back(std::move(name));
    else if (!names.empty())
      names.pop_back();
  }
  std::string out;
  for (const std::string& name : names) out += "/" + name;
  return out.empty() ? std::string("/") : out;
}

std::string SwappedFolderText(const std::string& requested) {
  return "cannot write " + requested + ": a folder of its path was replaced by a link while it was written";
}

// Opens the folder that holds `path` (its links followed by ResolveLinks) and checks that it is
// the folder that was judged: a folder of the path that another user swapped for a link since
// would lead the write elsewhere. The descriptor then pins the folder for the rest of the write.
// -1 (and why in `error`) otherwise.
int OpenJudgedFolder(const std::string& path, const std::string& requested, std::string* error) {
  const std::string folder = ExtractFilePath(path).empty() ? std::string(".") : ExtractFilePath(path);
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (error) *error = ErrnoText("cannot write", requested);
    return -1;
  }
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), buf, sizeof buf - 1);
  if (n > 0 && std::string_view(buf, static_cast<size_t>(n)) != AbsolutePlain(folder)) {
    ::close(dir);
    errno = EACCES;
    if (error) *error = SwappedFolderText(requested);
    return -1;
  }
  return dir;
}

// How long a temporary file must have been left unchanged before it counts as left over.
constexpr time_t kLeftTempAgeSeconds = 10 * 60;

// Removes the temporary files that writes of `name` in `folder` left when their process died
// before the rename. A writer holds an flock on its temporary file from its creation until it
// has been renamed, so a file of that pattern that can be locked belongs to no writer of ours.
// Other programs use the same pattern without that lock (a copy tool writing into the folder,
// an earlier version of this program), so the file must also have been left unchanged for a
// while. Only regular files of exactly that pattern are touched; links are never followed.
void RemoveLeftTemps(const std::string& folder, const std::string& name) {
  const std::string dirPath = folder.empty() ? std::string("./") : folder;
  DIR* dir = ::opendir(dirPath.c_str());
  if (!dir) return;
  std::vector<std::string> left;
  while (const dirent* e = ::readdir(dir))
    if (IsTempNameOf(e->d_name, name)) left.push_back(dirPath + e->d_name);
  ::closedir(dir);
  for (const std::string& path : left) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened, named;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        opened.st_mtime <= ::time(nullptr) - kLeftTempAgeSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && SameFile(opened, named))
      ::unlink(path.c_str());
    ::close(fd);
  }
}
}  // namespace

int CreateLockedTempFile(const std::string& target, std::string& temp, std::string* error) {
  const std::string folder = ExtractFilePath(target);
  const std::string name = ExtractFileName(target);
  RemoveLeftTemps(folder, name);
  temp.clear();
  // Made in the folder that was judged, never through a folder swapped for a link since.
  std::string why;
  const int dir = OpenJudgedFolder(target, target, &why);
  if (dir < 0) {
    if (error)
      *error = why == SwappedFolderText(target)
                   ? why
                   : ErrnoText("cannot create a file in", folder.empty() ? "." : folder);
    return -1;
  }
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // The lock is taken just after the file is made: a clean-up by another writer can come
  // in between and remove it, and then the file is made again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string leaf = "." + name + ".";
    for (int i = 0; i < 6; ++i) leaf += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = ::openat(dir, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    // Only a clean-up that found the file before it was locked can hold it: the file is then
    // made anew rather than waited for.
    struct stat opened, named;
    const bool ours = ::fstat(fd, &opened) == 0 &&
                      ::fstatat(dir, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      SameFile(opened, named);
    if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::close(dir);
      temp = folder + leaf;
      return fd;
    }
    if (ours) ::unlinkat(dir, leaf.c_str(), 0);
    ::close(fd);
  }
  const int failure = errno;
  ::close(dir);
  errno = failure;
  if (error) *error = ErrnoText("cannot create a file in", folder.empty() ? "." : folder);
  return -1;
}

bool ResolveReplaceTarget(const std::string& requested, std::string& path, std::string* error) {
  if (!ResolveLinks(requested, path, error)) return false;
  // A write-protected file is not replaced behind its protection: the rename would only need
  // the folder's permission. A file without any write permission counts as protected for
  // every user, as a read-only file does.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
    errno = EACCES;
    if (error) *error = ErrnoText("cannot write", requested);
    return false;
  }
  return true;
}

int OpenForWriting(const std::string& requested, int flags, mode_t mode, std::string* error) {
  std::string path;
  if (!ResolveLinks(requested, path, error)) return -1;
  const int dir = OpenJudgedFolder(path, requested, error);
  if (dir < 0) return -1;
  const int fd = ::openat(dir, ExtractFileName(path).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int failure = errno;
  ::close(dir);
  if (fd < 0 && error) *error = ErrnoText("cannot write", requested);
  errno = failure;
  return fd;
}

bool DeleteFile(const std::string& requested, std::string* error) {
  // A deletion removes a name of the folder it ends in: that folder is reached as a write's is.
  const std::string folder = ExtractFilePath(requested);
  std::string path = requested;
  if (!folder.empty()) {
    if (!ResolveLinks(folder, path, error)) return false;
    path += "/" + ExtractFileName(requested);
  }
  // The name is removed from the folder that was judged, never through one swapped since.
  std::string why;
  const int dir = OpenJudgedFolder(path, requested, &why);
  const bool ok = dir >= 0 && ::unlinkat(dir, ExtractFileName(path).c_str(), 0) == 0;
  const int failure = errno;
  if (dir >= 0) ::close(dir);
  if (!ok && error) *error = why == SwappedFolderText(requested) ? why : ErrnoText("cannot delete", requested);
  errno = failure;
  return ok;
}

namespace {
// The process's umask, read without changing it: tables are written by several threads, and
// setting the mask to read it back would let another thread create a file under the wrong one.
mode_t ProcessUmask() {
  std::string status;
  if (ReadFileBytes("/proc/self/status", status)) {
    const size_t at = status.find("\nUmask:");
    if (at != std::string::npos)
      return static_cast<mode_t>(std::strtoul(status.c_str() + at + 8, nullptr, 8) & 0777);
  }
  const mode_t old = ::umask(022);
  ::umask(old);
  return old;
}
}  // namespace

mode_t ModeForReplacing(const std::string& target) {
  struct stat st;
  // Another user's permissions say what he wanted for his file, not what the user wants for
  // the new one (which is the user's): a world-writable file in a drop folder stays no model.
  if (::stat(target.c_str(), &st) == 0 && st.st_uid == ::geteuid()) return st.st_mode & 07777;
  return 0666 & ~ProcessUmask();
}

bool ReplaceWithTemp(int fd, const std::string& temp, const std::string& target, std::string* error) {
  const int dir = OpenJudgedFolder(target, target, error);
  struct stat made {
  }, there{};
  const bool inPlace = dir >= 0 && ::fstat(fd, &made) == 0 &&
                       ::fstatat(dir, ExtractFileName(temp).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                       SameFile(made, there);
  if (!inPlace) {
    // Made through a folder that was swapped for a link: removed where it was made.
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    if (n > 0) ::unlink(std::string(buf, static_cast<size_t>(n)).c_str());
    if (dir >= 0) {
      ::close(dir);
      if (error) *error = SwappedFolderText(target);
    }
    errno = EACCES;
    return false;
  }
  const bool ok = ::renameat(dir, ExtractFileName(temp).c_str(), dir, ExtractFileName(target).c_str()) == 0;
  const int failure = errno;
  if (!ok) ::unlinkat(dir, ExtractFileName(temp).c_str(), 0);
  ::close(dir);
  errno = failure;
  if (!ok && error) *error = ErrnoText("cannot replace", target);
  return ok;
}

bool WriteFileAtomic(const std::string& requested, std::string_view bytes, std::string* error) {
  std::string path;
  if (!ResolveReplaceTarget(requested, path, error)) return false;
  std::string tmpl;
  const int fd = CreateLockedTempFile(path, tmpl, error);
  if (fd < 0) return false;
  ::fchmod(fd, ModeForReplacing(path));
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (!ok && error) *error = ErrnoText("cannot write", path);
  // Renamed while the file is still open and locked, so that no clean-up takes it first.
  if (ok) {
    ok = ReplaceWithTemp(fd, tmpl, path, error);
  } else {
    ::unlink(tmpl.c_str());
  }
  ::close(fd);
  return ok;
}

namespace {
// How long a lock is waited for, and how long after giving up on it no wait is made again.
constexpr auto kLockWait = std::chrono::seconds(3);
constexpr auto kLockGivenUpFor = std::chrono::seconds(30);

std::mutex givenUpMutex;
std::map<std::pair<dev_t, ino_t>, std::chrono::steady_clock::time_point> givenUp;
}  // namespace

bool LockWithin(int fd, const std::string& what, std::string* error) {
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  const auto now = std::chrono::steady_clock::now();
  bool wait = true;
  if (known) {
    const std::lock_guard<std::mutex> guard(givenUpMutex);
    const auto found = givenUp.find(key);
    if (found != givenUp.end()) {
      if (now - found->second < kLockGivenUpFor)
        wait = false;
      else
        givenUp.erase(found);
    }
  }
  const auto deadline = now + kLockWait;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (known) {
        const std::lock_guard<std::mutex> guard(givenUpMutex);
        givenUp.erase(key);
      }
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      if (error) *error = ErrnoText("cannot lock", what);
      return false;
    }
    if (!wait || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
  if (known) {
    const std::lock_guard<std::mutex> guard(givenUpMutex);
    givenUp[key] = std::chrono::steady_clock::now();
  }
  if (error)
    *error = what + " is held locked by another program; given up after " +
             std::to_string(kLockWait.count()) + " seconds";
  errno = EWOULDBLOCK;
  return false;
}

namespace {

// Reads what is left of an open file and closes it; false with errno set on a failure.
bool ReadAllAndClose(int fd, std::string& bytes) {
  // Read straight into a string of the file's size: a large K7 file is neither copied
  // nor regrown on its way in. A file that grows while it is read is still read whole.
  struct stat st;
  size_t capacity = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : 65536;
  std::string out(capacity, '\0');
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, &out[used], out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  ::close(fd);
  bytes = std::move(out);
  return true;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = ErrnoText("cannot open", path);
    return false;
  }
  if (!ReadAllAndClose(fd, bytes)) {
    if (error) *error = ErrnoText("cannot read", path);
    return false;
  }
  return true;
}

TFileRead ReadFileIfThere(const std::string& path, std::string& bytes, std::string* error) {
  // Opened without waiting, so that a pipe in the file's place is refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return TFileRead::Missing;
    if (error) *error = std::strerror(errno);
    return TFileRead::Failed;
  }
  struct stat st;
  const bool looked = ::fstat(fd, &st) == 0;
  if (!looked || !S_ISREG(st.st_mode)) {
    if (error) *error = looked ? "not a regular file" : std::strerror(errno);
    ::close(fd);
    return TFileRead::Failed;
  }
  if (!ReadAllAndClose(fd, bytes)) {
    if (error) *error = std::strerror(errno);
    return TFileRead::Failed;
  }
  return TFileRead::Read;
}

bool FileMissing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExtractFilePath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path) {
  const std::string name = ExtractFileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

std::string GetCurrentDir() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return ".";
  return buf;
}

std::string ProgramDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return GetCurrentDir() + "/";
  return ExtractFilePath(std::string(buf, static_cast<size_t>(n)));
}

std::string FindFileNoCase(const std::string& folder, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return "";
  const auto names = ListFiles(folder.empty() ? std::string(".") : folder, "*", 0);
  if (!names) return "";
  const std::string* found = nullptr;
  for (const std::string& entry : *names) {
    if (entry == name) {  // the name as written wins over other spellings
      found = &entry;
      break;
    }
    // A name from a definition file finds the file whatever bytes each uses for its
    // characters (a Windows-1252 list naming a file saved under its UTF-8 name).
    if (!found && SameName(entry, name)) found = &entry;
  }
  return found ? AddBackslash(folder) + *found : "";
}

std::string ResolveFileNoCase(const std::string& path) {
  if (FileExists(path)) return path;
  const std::string found = FindFileNoCase(ExtractFilePath(path), ExtractFileName(path));
  return found.empty() ? path : found;
}
