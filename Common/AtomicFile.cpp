#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "USystemText.h"
#include "UTextCodec.h"
#include "UUtils.h"

namespace {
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

// What a name that is no regular file stands for, in the reasons given.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "something else";
}

// Sets errno for a name that is no regular file and gives the reason: `what` + " <path>: it is
// a named pipe, not a regular file".
std::string NotRegularText(const std::string& what, const std::string& path, mode_t mode) {
  errno = S_ISDIR(mode) ? EISDIR : EINVAL;
  return what + " " + path + ": it is " + KindOf(mode) + ", not a regular file";
}

// Reads what is left of an open file.
bool ReadAll(int fd, std::string& out, size_t expected) {
  out.assign(expected + 1, '\0');
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, &out[used], out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return true;
}

// A descriptor closed when it goes.
struct TFd {
  int fd = -1;
  explicit TFd(int f = -1) : fd(f) {}
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Release() { return std::exchange(fd, -1); }
};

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
      if (error) *error = ErrnoText("cannot write " + requested);
      return false;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    // The text read must be that of the link judged here, not of one put in its place since.
    struct stat again;
    const bool swapped = n > 0 && (::lstat(path.c_str(), &again) != 0 || !SameFile(st, again));
    if (swapped) errno = EAGAIN;
    if (n <= 0 || swapped) {
      if (error) *error = ErrnoText("cannot write " + requested);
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
// It is opened to be read (and locked) where the folder lets the user, else only to reach its
// names. -1 (and why in `error`) otherwise.
int OpenJudgedFolder(const std::string& path, const std::string& requested, std::string* error) {
  const std::string folder = ExtractFilePath(path).empty() ? std::string(".") : ExtractFilePath(path);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 && errno == EACCES) dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (error) *error = ErrnoText("cannot write " + requested);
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

// Removes the temporary files that writes of `name` in the folder `dir` left when their process
// died before the rename. A writer holds an flock on its temporary file from its creation until
// it has been renamed, so a file of that pattern that can be locked belongs to no writer of ours.
// Other programs use the same pattern without that lock (a copy tool writing into the folder,
// an earlier version of this program), so the file must also have been left unchanged for a
// while. Only regular files of exactly that pattern are touched; links are never followed.
void RemoveLeftTemps(int dir, const std::string& name) {
  const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!entries) {
    if (listed >= 0) ::close(listed);
    return;
  }
  std::vector<std::string> left;
  while (const dirent* e = ::readdir(entries))
    if (IsTempNameOf(e->d_name, name)) left.push_back(e->d_name);
  ::closedir(entries);
  for (const std::string& leaf : left) {
    const int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened, named;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        opened.st_mtime <= ::time(nullptr) - kLeftTempAgeSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named))
      ::unlinkat(dir, leaf.c_str(), 0);
    ::close(fd);
  }
}

// Makes the temporary file of a write of `name` in the folder `dir` (".<name>.XXXXXX"), locked.
// -1 with errno set when it cannot be made.
int MakeLockedTempIn(int dir, const std::string& name, std::string& leaf) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // The lock is taken just after the file is made: a clean-up by another writer can come
  // in between and remove it, and then the file is made again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    leaf = "." + name + ".";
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
    if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (ours) ::unlinkat(dir, leaf.c_str(), 0);
    ::close(fd);
  }
  leaf.clear();
  return -1;
}

// Removes the temporary file `leaf` (open as `fd`) from the folder `dir` it was made in, when
// the name there is still that file.
void RemoveTempIn(int dir, int fd, const std::string& leaf) {
  struct stat made, named;
  if (::fstat(fd, &made) == 0 && ::fstatat(dir, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(made, named))
    ::unlinkat(dir, leaf.c_str(), 0);
}

// Renames the temporary file `leaf` (open as `fd`) of the folder `dir` over `target`'s name in
// that folder, when the path of `target` still leads to that folder and its name is no file of
// another kind than a regular one; else, and on failure, the temporary file is removed from
// `dir`. `requested` is the name the caller asked for, named in the reasons.
bool ReplaceIn(int dir, int fd, const std::string& leaf, const std::string& target,
               const std::string& requested, std::string* error) {
  const std::string name = ExtractFileName(target);
  std::string why;
  const int judged = OpenJudgedFolder(target, requested, &why);
  struct stat held {
  }, now{}, made{}, there{};
  const bool inPlace = judged >= 0 && ::fstat(dir, &held) == 0 && ::fstat(judged, &now) == 0 &&
                       SameFile(held, now) && ::fstat(fd, &made) == 0 &&
                       ::fstatat(dir, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                       SameFile(made, there);
  if (judged >= 0) ::close(judged);
  if (!inPlace) {
    // Made in a folder that has been swapped for a link, or moved, since: removed where it was made.
    RemoveTempIn(dir, fd, leaf);
    if (error)
      *error = judged < 0 && why != SwappedFolderText(requested) ? why : SwappedFolderText(requested);
    errno = EACCES;
    return false;
  }
  // A pipe, a device, a socket or a folder that stands at the name is never replaced by the file.
  struct stat old {};
  if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(old.st_mode) &&
      !S_ISLNK(old.st_mode)) {
    const std::string reason =
        NotRegularText("cannot write", requested, old.st_mode) + ", and is not replaced";
    const int failure = errno;
    RemoveTempIn(dir, fd, leaf);
    if (error) *error = reason;
    errno = failure;
    return false;
  }
  const bool ok = ::renameat(dir, leaf.c_str(), dir, name.c_str()) == 0;
  const int failure = errno;
  if (!ok) RemoveTempIn(dir, fd, leaf);
  errno = failure;
  if (!ok && error) *error = ErrnoText("cannot replace " + target);
  return ok;
}

// The folders that temporary files were made in, by the temporary file's descriptor: the
// rename and the clean-up reach the file through the folder that was judged when it was made.
std::mutex tempFoldersMutex;
std::map<int, int>& TempFolders() {
  static std::map<int, int> folders;
  return folders;
}

int TakeTempFolder(int fd) {
  const std::lock_guard<std::mutex> guard(tempFoldersMutex);
  const auto found = TempFolders().find(fd);
  if (found == TempFolders().end()) return -1;
  const int dir = found->second;
  TempFolders().erase(found);
  return dir;
}

// Writes all of `bytes` to `fd` and flushes them to disk.
bool WriteAllAndSync(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0;
}

// Writes `bytes` as `target` (its links followed) in the folder `dir` that was judged for it.
bool WriteIn(int dir, const std::string& target, const std::string& requested, std::string_view bytes,
             std::string* error) {
  const std::string name = ExtractFileName(target);
  RemoveLeftTemps(dir, name);
  std::string leaf;
  const int fd = MakeLockedTempIn(dir, name, leaf);
  if (fd < 0) {
    const std::string folder = ExtractFilePath(target);
    if (error) *error = ErrnoText("cannot create a file in " + (folder.empty() ? "." : folder));
    return false;
  }
  ::fchmod(fd, ModeForReplacing(target));
  bool ok = WriteAllAndSync(fd, bytes);
  if (!ok) {
    if (error) *error = ErrnoText("cannot write " + target);
    RemoveTempIn(dir, fd, leaf);
  } else {
    // Renamed while the file is still open and locked, so that no clean-up takes it first.
    ok = ReplaceIn(dir, fd, leaf, target, requested, error);
  }
  ::close(fd);
  return ok;
}
}  // namespace

int CreateLockedTempFile(const std::string& target, std::string& temp, std::string* error) {
  const std::string folder = ExtractFilePath(target);
  const std::string name = ExtractFileName(target);
  temp.clear();
  // Made in the folder that was judged, never through a folder swapped for a link since.
  std::string why;
  const int dir = OpenJudgedFolder(target, target, &why);
  if (dir < 0) {
    if (error)
      *error = why == SwappedFolderText(target)
                   ? why
                   : ErrnoText("cannot create a file in " + (folder.empty() ? "." : folder));
    return -1;
  }
  RemoveLeftTemps(dir, name);
  std::string leaf;
  const int fd = MakeLockedTempIn(dir, name, leaf);
  if (fd < 0) {
    const int failure = errno;
    ::close(dir);
    errno = failure;
    if (error) *error = ErrnoText("cannot create a file in " + (folder.empty() ? "." : folder));
    return -1;
  }
  {
    const std::lock_guard<std::mutex> guard(tempFoldersMutex);
    auto& folders = TempFolders();
    if (const auto stale = folders.find(fd); stale != folders.end()) ::close(stale->second);
    folders[fd] = dir;
  }
  temp = folder + leaf;
  return fd;
}

void RemoveTempFile(int fd, const std::string& temp) {
  const int dir = TakeTempFolder(fd);
  if (dir < 0) return;
  RemoveTempIn(dir, fd, ExtractFileName(temp));
  ::close(dir);
}

bool ResolveReplaceTarget(const std::string& requested, std::string& path, std::string* error) {
  if (!ResolveLinks(requested, path, error)) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;
  // A pipe, a device, a socket or a folder at the name is never replaced by a regular file.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    const std::string reason = NotRegularText("cannot write", requested, st.st_mode) + ", and is not replaced";
    if (error) *error = reason;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // A write-protected file is not replaced behind its protection: the rename would only need
  // the folder's permission. A file without any write permission counts as protected for
  // every user, as a read-only file does.
  if (S_ISREG(st.st_mode) && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
    errno = EACCES;
    if (error) *error = ErrnoText("cannot write " + requested);
    return false;
  }
  return true;
}

int OpenForWriting(const std::string& requested, int flags, mode_t mode, std::string* error) {
  std::string path;
  if (!ResolveLinks(requested, path, error)) return -1;
  const int dir = OpenJudgedFolder(path, requested, error);
  if (dir < 0) return -1;
  const int fd =
      ::openat(dir, ExtractFileName(path).c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  int failure = errno;
  struct stat folder {
  }, file{};
  if (fd >= 0 && ::fstat(dir, &folder) == 0 && ::fstat(fd, &file) == 0) {
    if (!S_ISREG(file.st_mode)) {
      // A log or a lock is a file: a pipe would hang the writer, a device take its lines.
      const std::string reason = NotRegularText("cannot write", requested, file.st_mode);
      failure = errno;
      ::close(dir);
      ::close(fd);
      if (error) *error = reason;
      errno = failure;
      return -1;
    }
    // As the kernel's protected_regular rule does in sticky folders, in any folder that others
    // may write: a file there that another user owns may be his link to a file of the user,
    // or a file he put in the user's way to take the user's lines.
    const bool othersMayWrite = folder.st_uid != ::geteuid() || (folder.st_mode & 0022) != 0;
    if (othersMayWrite && file.st_uid != ::geteuid()) {
      ::close(dir);
      ::close(fd);
      if (error)
        *error = "cannot write " + requested + ": it is a file of another user (uid " +
                 std::to_string(file.st_uid) + ") in a folder others may write";
      errno = EACCES;
      return -1;
    }
  }
  // The descriptor blocks again, as its writer expects.
  if (fd >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::close(dir);
  if (fd < 0 && error) *error = ErrnoText("cannot write " + requested);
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
  if (!ok && error)
    *error = why == SwappedFolderText(requested) ? why : ErrnoText("cannot delete " + requested);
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
  const int made = TakeTempFolder(fd);
  if (made >= 0) {
    const bool ok = ReplaceIn(made, fd, ExtractFileName(temp), target, target, error);
    ::close(made);
    return ok;
  }
  // A temporary file made by another way than CreateLockedTempFile: its folder is judged now.
  const int dir = OpenJudgedFolder(target, target, error);
  if (dir < 0) {
    errno = EACCES;
    return false;
  }
  const bool ok = ReplaceIn(dir, fd, ExtractFileName(temp), target, target, error);
  ::close(dir);
  return ok;
}

bool WriteFileAtomic(const std::string& requested, std::string_view bytes, std::string* error) {
  std::string path;
  if (!ResolveReplaceTarget(requested, path, error)) return false;
  std::string why;
  const TFd dir(OpenJudgedFolder(path, requested, &why));
  if (dir.fd < 0) {
    const std::string folder = ExtractFilePath(path);
    if (error)
      *error = why == SwappedFolderText(requested)
                   ? why
                   : ErrnoText("cannot create a file in " + (folder.empty() ? "." : folder));
    return false;
  }
  return WriteIn(dir.fd, path, requested, bytes, error);
}

bool RewriteFile(const std::string& requested,
                 const std::function<bool(const std::string*, std::string&)>& edit, bool lockFolder,
                 std::string* error) {
  std::string path;
  if (!ResolveReplaceTarget(requested, path, error)) return false;
  const std::string folder = ExtractFilePath(path).empty() ? std::string(".") : ExtractFilePath(path);
  std::string why;
  const TFd dir(OpenJudgedFolder(path, requested, &why));
  if (dir.fd < 0) {
    if (error)
      *error = why == SwappedFolderText(requested) ? why : ErrnoText("cannot create a file in " + folder);
    return false;
  }
  // A folder the user may only pass through cannot be locked: it is written unlocked.
  if (lockFolder && (::fcntl(dir.fd, F_GETFL) & O_PATH) == 0 &&
      !LockWithin(dir.fd, "its folder " + folder, error))
    return false;
  const std::string name = ExtractFileName(path);
  std::string old;
  bool exists = false;
  {
    // Never a wait on a pipe that stands at the name: opened without blocking, and only a
    // regular file is read.
    const TFd file(::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.fd < 0 && errno != ENOENT) {
      if (error)
        *error = errno == ELOOP ? SwappedFolderText(requested)
                                : "the file cannot be read (" + ErrnoText("cannot read " + requested) + ")";
      return false;
    }
    if (file.fd >= 0) {
      if (::fstat(file.fd, &st) != 0) {
        if (error) *error = "the file cannot be read (" + ErrnoText("cannot read " + requested) + ")";
        return false;
      }
      if (!S_ISREG(st.st_mode)) {
        const std::string reason = NotRegularText("cannot read", requested, st.st_mode);
        if (error) *error = "the file cannot be read (" + reason + ")";
        return false;
      }
      if (!ReadAll(file.fd, old, static_cast<size_t>(st.st_size))) {
        if (error) *error = "the file cannot be read (" + ErrnoText("cannot read " + requested) + ")";
        return false;
      }
      exists = true;
    }
  }
  std::string bytes;
  if (!edit(exists ? &old : nullptr, bytes)) return true;
  return WriteIn(dir.fd, path, requested, bytes, error);
}

namespace {
// How long a lock is waited for, how long after giving up on a lock held by one holder no wait
// is made again while he holds it, and how often a wait looks who holds the lock.
constexpr auto kLockWait = std::chrono::seconds(3);
constexpr auto kLockGivenUpFor = std::chrono::seconds(30);
constexpr auto kLockLook = std::chrono::milliseconds(100);

struct TGivenUp {
  std::chrono::steady_clock::time_point when;
  pid_t holder = 0;
};
std::mutex givenUpMutex;
std::map<std::pair<dev_t, ino_t>, TGivenUp> givenUp;

void Wake(int) {}

// The signal that ends a blocked flock at the time set: sent by a timer to the waiting thread
// alone, with a handler that does nothing, installed without SA_RESTART so that the flock
// returns with EINTR rather than going on.
int WakeSignal() {
  static const int signal = [] {
    const int s = SIGRTMIN + 5;
    struct sigaction action {};
    action.sa_handler = Wake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(s, &action, nullptr);
    return s;
  }();
  return signal;
}

// The process that holds an flock on the file `st` describes, as /proc/locks lists it: 0 when
// none is listed or the list cannot be read.
pid_t FlockHolder(const struct stat& st) {
  std::string locks;
  if (!ReadFileBytes("/proc/locks", locks)) return 0;
  char exact[64], inode[32];
  std::snprintf(exact, sizeof exact, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::snprintf(inode, sizeof inode, ":%lu", static_cast<unsigned long>(st.st_ino));
  pid_t byInode = 0;
  for (const std::string& line : SplitString(locks, '\n', 0, false)) {
    std::vector<std::string> fields;
    for (std::string& f : SplitString(line, ' ', soIgnoreRuns, false))
      if (!f.empty()) fields.push_back(std::move(f));
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters are listed with "->".
    if (fields.size() < 6 || fields[1] != "FLOCK") continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(fields[4].c_str(), nullptr, 10));
    if (fields[5] == exact) return pid;
    // Some file systems list another device number than stat gives (overlays, subvolumes).
    if (fields[5].ends_with(inode) && !byInode) byInode = pid;
  }
  return byInode;
}

// Stops the wake-up timer and lets its signal be blocked again as it was.
struct TWakeTimer {
  timer_t timer{};
  bool made = false;
  sigset_t before{};
  TWakeTimer() {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WakeSignal();
    event._sigev_un._tid = ::gettid();
    made = ::timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    ::pthread_sigmask(SIG_UNBLOCK, &wake, &before);
  }
  ~TWakeTimer() {
    if (made) ::timer_delete(timer);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  // Wakes the thread after `after`, and every few milliseconds after that in case the first
  // signal came before the thread was asleep.
  void Arm(std::chrono::nanoseconds after) {
    const auto ns = std::max<int64_t>(after.count(), 1);
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    when.it_interval.tv_nsec = 5000000;
    ::timer_settime(timer, 0, &when, nullptr);
  }
  // Stopped while the waiter does anything else, whose own waits it must not cut short.
  void Disarm() {
    if (!made) return;
    const itimerspec none{};
    ::timer_settime(timer, 0, &none, nullptr);
  }
};
}  // namespace

int LockFairly(int fd, int operation, std::chrono::milliseconds limit,
               const std::function<bool()>& keepWaiting, const std::function<void()>& look) {
  operation &= ~LOCK_NB;
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno != EINTR) break;
  }
  if (errno != EWOULDBLOCK) return errno;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  TWakeTimer wake;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return EWOULDBLOCK;
    if (keepWaiting && !keepWaiting()) return ECANCELED;
    const auto slice = std::min<std::chrono::nanoseconds>(deadline - now, kLockLook);
    int rc;
    if (wake.made) {
      // A blocked flock: the kernel wakes the waiter when the holder lets go, so a holder that
      // locks again at once does not keep him out as it would keep out one who tries now and then.
      wake.Arm(slice);
      rc = ::flock(fd, operation);
    } else {
      // Without a timer the wait can only be made of short tries.
      rc = ::flock(fd, operation | LOCK_NB);
      if (rc != 0 && errno == EWOULDBLOCK) {
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(slice, std::chrono::milliseconds(1)));
        errno = EINTR;
      }
    }
    const int failure = errno;
    wake.Disarm();
    if (rc == 0) return 0;
    if (failure != EINTR) return failure;
    if (look) look();
  }
}

bool LockWithin(int fd, const std::string& what, std::string* error) {
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  const pid_t first = known ? FlockHolder(st) : 0;
  bool wait = true;
  if (known) {
    // A lock given up on lately is not waited for again while the same holder keeps it, so
    // that a save of many values waits once; another holder, or none, is waited for.
    const std::lock_guard<std::mutex> guard(givenUpMutex);
    const auto found = givenUp.find(key);
    if (found != givenUp.end()) {
      if (std::chrono::steady_clock::now() - found->second.when < kLockGivenUpFor &&
          found->second.holder == first)
        wait = false;
      else
        givenUp.erase(found);
    }
  }
  // Where the holders cannot be told apart (no /proc/locks), every holder counts as the same
  // one: a lock held for good must still cost one wait, not one per value saved.
  bool oneHolder = true;
  const int result =
      LockFairly(fd, LOCK_EX, wait ? std::chrono::milliseconds(kLockWait) : std::chrono::milliseconds(0), {},
                 [&] { oneHolder = oneHolder && FlockHolder(st) == first; });
  if (result == 0) {
    if (known) {
      const std::lock_guard<std::mutex> guard(givenUpMutex);
      givenUp.erase(key);
    }
    return true;
  }
  if (result != EWOULDBLOCK) {
    errno = result;
    if (error) *error = ErrnoText("cannot lock " + what);
    return false;
  }
  const pid_t last = known ? FlockHolder(st) : 0;
  if (known && wait) {
    // Only a lock that one holder kept the whole time is given up on for a while: a busy store,
    // taken by one writer after another, is waited for at the next write again.
    const std::lock_guard<std::mutex> guard(givenUpMutex);
    if (oneHolder && last == first)
      givenUp[key] = TGivenUp{std::chrono::steady_clock::now(), first};
    else
      givenUp.erase(key);
  }
  if (error)
    *error = what + " is held locked by another program" +
             (last > 0 ? " (process " + std::to_string(last) + ")" : std::string()) + "; given up after " +
             std::to_string(kLockWait.count()) + " seconds";
  errno = EWOULDBLOCK;
  return false;
}

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string* error) {
  // Opened without blocking: a pipe or a device at the name must not hang the reader.
  const TFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) {
    if (error) *error = ErrnoText("cannot open " + path);
    return false;
  }
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) {
    if (error) *error = ErrnoText("cannot read " + path);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    const std::string reason = NotRegularText("cannot read", path, st.st_mode);
    if (error) *error = reason;
    return false;
  }
  // Read straight into a string of the file's size: a large K7 file is neither copied
  // nor regrown on its way in. A file that grows while it is read is still read whole.
  std::string out;
  if (!ReadAll(fd.fd, out, static_cast<size_t>(st.st_size))) {
    if (error) *error = ErrnoText("cannot read " + path);
    return false;
  }
  bytes = std::move(out);
  return true;
}

TFileRead ReadFileIfThere(const std::string& path, std::string& bytes, std::string* error) {
  // Opened without waiting, so that a pipe in the file's place is refused, not waited on.
  const TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return TFileRead::Missing;
    if (error) *error = std::strerror(errno);
    return TFileRead::Failed;
  }
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) {
    if (error) *error = std::strerror(errno);
    return TFileRead::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    if (error) *error = "it is " + KindOf(st.st_mode) + ", not a regular file";
    return TFileRead::Failed;
  }
  std::string out;
  if (!ReadAll(fd.fd, out, static_cast<size_t>(st.st_size))) {
    if (error) *error = std::strerror(errno);
    return TFileRead::Failed;
  }
  bytes = std::move(out);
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
