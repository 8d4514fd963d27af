#include "UUpgInstall.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "AtomicFile.h"
#include "UNumbers.h"
#include "USignature.h"
#include "USystemText.h"
#include "UUtils.h"

namespace {

using journal::Saved;
using journal::Staged;
// In the install folder's ".quarnupg", beside the marks of the installs under way.
const char kLockName[] = "lock";

bool Exists(int dirFd, const std::string& name, struct stat* st = nullptr) {
  struct stat local;
  return ::fstatat(dirFd, name.c_str(), st ? st : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

// Copies the whole content of `from` (read from its start) into `to`, with its size and
// SHA-256 when asked.
bool CopyContent(int from, int to, int64_t* size = nullptr, std::string* sha256 = nullptr) {
  std::vector<char> buffer(1 << 16);
  TSha256 hash;
  off_t at = 0;
  while (true) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!upg::WriteAll(to, buffer.data(), static_cast<size_t>(n))) return false;
    if (sha256) hash.Update(buffer.data(), static_cast<size_t>(n));
    at += n;
  }
  if (size) *size = at;
  if (sha256) *sha256 = hash.Hex();
  return !sha256 || !sha256->empty();
}

// What a link says, read without following it.
bool LinkText(int dirFd, const std::string& name, std::string& text) {
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(dirFd, name.c_str(), target, sizeof target);
  if (n < 0 || n >= static_cast<ssize_t>(sizeof target)) return false;
  text.assign(target, static_cast<size_t>(n));
  return true;
}

// A link is known by the SHA-256 of what it says, marked so that no file's content of those
// bytes is taken for it by chance.
std::string LinkHash(const std::string& text) {
  return Sha256Hex(std::string("\0link\0", 6) + text);
}

// The size and SHA-256 of a regular file of a folder (never through a link), or of a link by
// what it says; false when it is neither or cannot be read.
bool FileHash(int dirFd, const std::string& name, int64_t& size, std::string& sha256) {
  struct stat entry;
  if (::fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode)) {
    std::string text;
    if (!LinkText(dirFd, name, text)) return false;
    size = static_cast<int64_t>(text.size());
    sha256 = LinkHash(text);
    return !sha256.empty();
  }
  upg::TUniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = st.st_size;
  sha256 = Sha256OfOpenFile(fd.Get());
  return !sha256.empty();
}

// A copy of an entry (a file or a link, never followed) under another name of its folder,
// for file systems without hard links.
bool CopyEntry(int dirFd, const std::string& from, const std::string& to) {
  struct stat st;
  if (!Exists(dirFd, from, &st)) return false;
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(dirFd, from.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = 0;
    return ::symlinkat(target, dirFd, to.c_str()) == 0;
  }
  upg::TUniqueFd in(::openat(dirFd, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  upg::TUniqueFd out(::openat(dirFd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return in.Valid() && out.Valid() && CopyContent(in.Get(), out.Get()) &&
         ::fchmod(out.Get(), st.st_mode & 0777) == 0 && ::fsync(out.Get()) == 0;
}

// Whether the user `uid` is a member of the group `gid`.
bool MemberOf(uid_t uid, gid_t gid) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  if (found->pw_gid == gid) return true;
  int count = 256;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// Only who may write the install folder may own or write an entry of its state folder (and,
// for a file, read it: a lock file anybody could open could be held by anybody).
std::string SharedEntryProblem(const struct stat& st, const struct stat& base, bool folder) {
  const bool groupMay = (base.st_mode & S_IWGRP) != 0 && st.st_gid == base.st_gid;
  const bool othersMay = (base.st_mode & S_IWOTH) != 0;
  if (folder ? !S_ISDIR(st.st_mode) : (!S_ISREG(st.st_mode) || st.st_nlink != 1))
    return folder ? "it is no folder" : "it is no plain file";
  const uid_t owner = st.st_uid;
  const bool ownerMay = owner == ::getuid() || owner == 0 || owner == base.st_uid || othersMay ||
                        ((base.st_mode & S_IWGRP) != 0 && MemberOf(owner, base.st_gid));
  if (!ownerMay) return "its owner (" + std::to_string(owner) + ") may not write the install folder";
  const mode_t groupBits = folder ? S_IWGRP : S_IRWXG;
  const mode_t otherBits = folder ? S_IWOTH : S_IRWXO;
  // Where anybody may write the install folder, a group's permission gives nobody more.
  if (((st.st_mode & groupBits) != 0 && !groupMay && !othersMay) ||
      ((st.st_mode & otherBits) != 0 && !othersMay))
    return "users who may not write the install folder may use it";
  if (folder && (st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
    return "anybody may remove the lock and the journals of others in it (it lacks the sticky bit)";
  return {};
}

// The modes of the state folder and its files: the install folder's own. In a folder anybody
// may write, the sticky bit keeps each user's lock and journals from the others.
mode_t StateFolderMode(const struct stat& base) {
  return (base.st_mode & 02770) | ((base.st_mode & S_IWOTH) ? (base.st_mode & (S_ISVTX | 07)) : 0) | S_IRWXU;
}

mode_t StateFileMode(const struct stat& base) {
  return 0600 | ((base.st_mode & S_IWGRP) ? 0060 : 0) | ((base.st_mode & S_IWOTH) ? 0006 : 0);
}

// An entry this updater just made takes the state folder's permissions and group.
void Adopt(int fd, mode_t mode, const struct stat& base) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid()) return;
  if ((base.st_mode & S_IWGRP) && st.st_gid != base.st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), base.st_gid);
  if ((st.st_mode & 07777) != mode) ::fchmod(fd, mode);
}

// The lock that root's updater makes in a state folder of another user is that user's: it
// carries nothing, and with root's, that user's updater could no longer open it to finish
// his own interrupted install there.
void AdoptLock(int fd, int stateFd, const struct stat& base) {
  Adopt(fd, StateFileMode(base), base);
  struct stat state;
  if (::getuid() == 0 && ::fstat(stateFd, &state) == 0 && state.st_uid != 0)
    (void)::fchown(fd, state.st_uid, static_cast<gid_t>(-1));
}

}  // namespace

namespace {

// What a folder gives an entry made in it, whatever the umask of the updater: whoever may read
// the folder may read the entry (and run it, or pass through it, where `runs`), and in a folder
// that its group may write (a shared install) the group may write it too, so that every member
// may later replace, roll back or remove what is installed there. Nobody else may write it.
// The entry takes the folder's group when the group may write the folder; false when it
// cannot (the group then gets no write).
mode_t ModeFromFolder(const struct stat& parent, bool runs, bool groupKept) {
  mode_t mode = S_IRUSR | S_IWUSR | (runs ? S_IXUSR : 0);
  if (parent.st_mode & S_IRGRP) mode |= S_IRGRP | (runs ? S_IXGRP : 0);
  if (parent.st_mode & S_IROTH) mode |= S_IROTH | (runs ? S_IXOTH : 0);
  if ((parent.st_mode & S_IWGRP) && groupKept) mode |= S_IWGRP;
  return mode;
}

// Gives the entry `fd` just made in the folder `parent` the group of that folder when its
// group may write it; whether it has that group.
bool TakeGroupOf(int fd, const struct stat& parent) {
  struct stat st;
  if (!(parent.st_mode & S_IWGRP) || ::fstat(fd, &st) != 0) return false;
  return st.st_gid == parent.st_gid || ::fchown(fd, static_cast<uid_t>(-1), parent.st_gid) == 0;
}

// A folder the install made takes what its parent gives (the kernel keeps its set-group bit).
void TakeModeOfParent(int parentFd, int madeFd) {
  struct stat parent, made;
  if (::fstat(parentFd, &parent) != 0 || ::fstat(madeFd, &made) != 0 || made.st_uid != ::getuid()) return;
  const mode_t mode = ModeFromFolder(parent, true, TakeGroupOf(madeFd, parent)) | (made.st_mode & S_ISGID);
  if ((made.st_mode & 07777) != mode) ::fchmod(madeFd, mode);
}

}  // namespace

upg::TUniqueFd OpenFolderBelow(int baseFd, const std::vector<std::string>& folders, bool create) {
  upg::TUniqueFd dir(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
  for (const std::string& name : folders) {
    if (!dir.Valid()) break;
    const bool made = create && ::mkdirat(dir.Get(), name.c_str(), 0755) == 0;
    upg::TUniqueFd below(::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made && below.Valid()) TakeModeOfParent(dir.Get(), below.Get());
    dir = std::move(below);
  }
  return dir;
}

// TInstallFolder ---------------------------------------------------------------------

std::string TInstallFolder::MarkName(uid_t uid) {
  return MarkPrefix + std::to_string(uid);
}

TInstallFolder::TInstallFolder(const std::string& baseDir, bool create, upg::TUniqueFd baseFd,
                               const std::string& stateFolder)
    : baseDir_(baseDir), base_(std::move(baseFd)), store_(stateFolder) {
  if (!base_.Valid()) base_.Reset(::open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_.Valid() || ::fstat(base_.Get(), &baseStat_) != 0) {
    why_ = ErrnoText("cannot open " + baseDir);
    base_.Reset();
    return;
  }
  // In a folder anybody may write, ".quarnupg" only carries the marks (information): the
  // folder itself is the lock, and a ".quarnupg" that cannot be had keeps nobody from
  // installing.
  bool made = false;
  if (create) {
    made = ::mkdirat(base_.Get(), StateFolderName, StateFolderMode(baseStat_)) == 0;
    if (!made && errno != EEXIST && !OpenToAll()) {
      why_ = ErrnoText("cannot make " + Shown(""));
      return;
    }
  }
  shared_.Reset(::openat(base_.Get(), StateFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!shared_.Valid()) {
    const int error = errno;
    struct stat st;
    if (OpenToAll()) return;
    if (::fstatat(base_.Get(), StateFolderName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      errno = error;
      why_ = ErrnoText("cannot open " + Shown(""));
    } else if (!S_ISDIR(st.st_mode)) {
      why_ = "cannot use " + Shown("") + ": it is no folder (a link is never followed)";
    } else if (error == EACCES && st.st_uid != ::getuid()) {
      // Root's updater of an earlier version kept its state folder for itself.
      const std::string owner = UserNameOf(st.st_uid);
      const std::string shownOwner = owner.empty() ? "user " + std::to_string(st.st_uid) : owner;
      why_ = "cannot open " + Shown("") + ": it belongs to " + shownOwner + ", and this user may not open it";
      if (st.st_uid == 0 && baseStat_.st_uid != 0)
        why_ +=
            " (an earlier version of the updater made it when root updated here); root's next update "
            "run gives it to the folder's owner, or root may remove it";
      else
        why_ += "; " + shownOwner + " or the owner of " + baseDir_ + " may remove it";
    } else {
      errno = error;
      why_ = ErrnoText("cannot open " + Shown(""));
    }
    return;
  }
  // Made now: it takes the folder's permissions (past the umask) and, when root made it in
  // the folder of another user, that user as owner: root keeps nothing there that the
  // folder's owner could not open. One found is taken as it is, but for the sticky bit an
  // earlier version left off ours in a folder anybody may write.
  struct stat st;
  if (made) {
    Adopt(shared_.Get(), StateFolderMode(baseStat_), baseStat_);
  } else if (::fstat(shared_.Get(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & S_IWOTH) &&
             (StateFolderMode(baseStat_) & S_ISVTX) && !(st.st_mode & S_ISVTX)) {
    ::fchmod(shared_.Get(), (st.st_mode & 07777) | S_ISVTX);
  }
  if (::getuid() == 0) HandOver();
  std::string problem =
      ::fstat(shared_.Get(), &st) == 0 ? SharedEntryProblem(st, baseStat_, true) : ErrnoText("fstat");
  if (!problem.empty()) {
    shared_.Reset();
    if (!OpenToAll()) why_ = "the folder " + Shown("") + " cannot be trusted: " + problem;
  }
}

// Root's ".quarnupg" (and its lock) in the folder of another user goes to that user, so that
// his own updater can lock the folder; what an earlier version of root's updater left in it
// stays root's and is never followed there.
void TInstallFolder::HandOver() {
  const uid_t owner = baseStat_.st_uid;
  struct stat st;
  if (owner == 0 || OpenToAll() || ::fstat(shared_.Get(), &st) != 0 || st.st_uid != 0) return;
  if (::fchown(shared_.Get(), owner, static_cast<gid_t>(-1)) != 0) return;
  upg::TUniqueFd lock(::openat(shared_.Get(), kLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (lock.Valid() && ::fstat(lock.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      st.st_uid == 0)
    (void)::fchown(lock.Get(), owner, static_cast<gid_t>(-1));
}

bool TInstallFolder::Valid() const {
  return base_.Valid() && (shared_.Valid() || OpenToAll());
}

std::string TInstallFolder::Shown(const std::string& name) const {
  return AddBackslash(baseDir_) + StateFolderName + (name.empty() ? "" : "/" + name);
}

std::vector<std::string> TInstallFolder::SharedNames() const {
  return upg::NamesIn(shared_.Get());
}

bool TInstallFolder::PrivateTo(uid_t uid) const {
  struct stat st;
  return base_.Valid() && shared_.Valid() && baseStat_.st_uid == uid && (baseStat_.st_mode & 022) == 0 &&
         ::fstat(shared_.Get(), &st) == 0 && st.st_uid == uid && (st.st_mode & 022) == 0;
}

bool TInstallFolder::Entrusted(uid_t uid) const {
  // Nobody who may not write the install folder can make a name in a ".quarnupg" that could be
  // trusted, but in a folder open to all.
  if (shared_.Valid() && !OpenToAll()) return true;
  return uid == 0 || uid == baseStat_.st_uid ||
         ((baseStat_.st_mode & S_IWGRP) != 0 && MemberOf(uid, baseStat_.st_gid));
}

bool TInstallFolder::Lock(bool wait, const std::function<bool()>& onWait) {
  busy_ = false;
  if (held_) return true;
  if (!Valid()) return false;
  return OpenToAll() ? LockFolder(wait, onWait) : LockFile(wait, onWait);
}

// The folder itself, through a description of its own (released when this object goes).
bool TInstallFolder::LockFolder(bool wait, const std::function<bool()>& onWait) {
  lock_.Reset(::openat(base_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock_.Valid()) {
    why_ = ErrnoText("cannot open " + baseDir_ + " to lock it");
    return false;
  }
  while (true) {
    if (::flock(lock_.Get(), LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      why_ = ErrnoText("cannot lock " + baseDir_);
      break;
    }
    busy_ = true;
    why_ = "another updater is installing in " + baseDir_ + " now (it holds the folder's lock)";
    if (!wait) break;
    if (onWait && !onWait()) {
      why_ = "the wait for another updater's install in " + baseDir_ + " was cancelled";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  lock_.Reset();
  return false;
}

// The lock file of ".quarnupg": only who may write it can open it, so nobody else can hold
// installs up. Held only while its name still leads to the file locked: one removed or
// replaced meanwhile is let go and the new one taken.
bool TInstallFolder::LockFile(bool wait, const std::function<bool()>& onWait) {
  while (true) {
    lock_.Reset(::openat(shared_.Get(), kLockName,
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         StateFileMode(baseStat_)));
    if (lock_.Valid())
      AdoptLock(lock_.Get(), shared_.Get(), baseStat_);
    else if (errno == EEXIST)
      lock_.Reset(::openat(shared_.Get(), kLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!lock_.Valid() || ::fstat(lock_.Get(), &st) != 0) {
      why_ = ErrnoText("cannot open the lock " + Shown(kLockName));
      break;
    }
    if (const std::string problem = SharedEntryProblem(st, baseStat_, false); !problem.empty()) {
      why_ = "the lock " + Shown(kLockName) + " cannot be trusted: " + problem;
      break;
    }
    if (::flock(lock_.Get(), LOCK_EX | LOCK_NB) == 0) {
      struct stat named;
      if (::fstatat(shared_.Get(), kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
        held_ = true;
        return true;
      }
      continue;  // removed or replaced before it was locked: the one there now
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      why_ = ErrnoText("cannot lock " + Shown(kLockName));
      break;
    }
    busy_ = true;
    why_ = "another updater is installing in " + baseDir_ + " now (it holds " + Shown(kLockName) + ")";
    if (!wait) break;
    if (onWait && !onWait()) {
      why_ = "the wait for another updater's install in " + baseDir_ + " was cancelled";
      break;
    }
    lock_.Reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  lock_.Reset();
  return false;
}

TJournalFolder& TInstallFolder::Journals(bool create, std::string& why) {
  if (!journals_.Valid() && base_.Valid()) journals_ = store_.Entry(baseStat_, baseDir_, create, why);
  return journals_;
}

bool TInstallFolder::AnyOwnJournal() {
  std::string why;
  return Journals(false, why).Valid() && journals_.AnyJournal();
}

void TInstallFolder::Mark() {
  if (!shared_.Valid()) return;
  const std::string name = MarkName(::getuid());
  upg::TUniqueFd fd(::openat(shared_.Get(), name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             StateFileMode(baseStat_) & ~(S_IWGRP | S_IWOTH)));
  if (!fd.Valid()) return;  // there already, or none can be made: it only informs
  Adopt(fd.Get(), StateFileMode(baseStat_) & ~(S_IWGRP | S_IWOTH), baseStat_);
  ::fsync(fd.Get());
  ::fsync(shared_.Get());
}

void TInstallFolder::Unmark() {
  struct stat st;
  const std::string name = MarkName(::getuid());
  if (shared_.Valid() && ::fstatat(shared_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_uid == ::getuid() && ::unlinkat(shared_.Get(), name.c_str(), 0) == 0)
    ::fsync(shared_.Get());
}

void TInstallFolder::TidyWhenDone() {
  std::string why;
  if (!Journals(false, why).Valid()) {
    Unmark();
    return;
  }
  if (journals_.AnyJournal()) return;
  journals_ = TJournalFolder();
  store_.Tidy(TJournalStore::EntryName(baseStat_.st_dev, baseStat_.st_ino));
  Unmark();
}

// What lies on the disk ---------------------------------------------------------------

namespace {

enum class TFound { Absent, Same, Other, Unreadable };

// Compares the entries of folders with the files a journal knows by size and SHA-256. A file
// is read once however many names lead to it (a journal may name a large file many times).
class THashes {
 public:
  // An entry (never followed) against a size and a hash; with no hash, only whether it is
  // there. `why` says why it could not be read.
  TFound Compare(int dirFd, const std::string& name, int64_t size, const std::string& sha256,
                 std::string& why) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return TFound::Absent;
      why = std::strerror(errno);
      return TFound::Unreadable;
    }
    if (sha256.empty()) return TFound::Same;
    if (S_ISLNK(st.st_mode)) {
      std::string text;
      if (!LinkText(dirFd, name, text)) {
        why = std::strerror(errno);
        return TFound::Unreadable;
      }
      return static_cast<int64_t>(text.size()) == size && SameSha256(sha256, LinkHash(text)) ? TFound::Same
                                                                                             : TFound::Other;
    }
    if (!S_ISREG(st.st_mode) || st.st_size != size) return TFound::Other;
    const auto key = std::make_tuple(st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                                     st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    auto known = hashes_.find(key);
    if (known == hashes_.end()) {
      upg::TUniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!fd.Valid()) {
        why = std::strerror(errno);
        return TFound::Unreadable;
      }
      const std::string hash = Sha256OfOpenFile(fd.Get());
      if (hash.empty()) {
        why = "it cannot be read";
        return TFound::Unreadable;
      }
      known = hashes_.emplace(key, hash).first;
    }
    return SameSha256(sha256, known->second) ? TFound::Same : TFound::Other;
  }

 private:
  std::map<std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>, std::string> hashes_;
};

// What is wrong with the steps of a recovery: the first failure, and how many more.
class TFailures {
 public:
  void Add(const std::string& what) {
    if (first_.empty()) first_ = what;
    ++count_;
  }
  // An unlink that found nothing to remove did its work.
  void Unlink(int dirFd, const std::string& name, const std::string& shown, int flags = 0) {
    if (::unlinkat(dirFd, name.c_str(), flags) != 0 && errno != ENOENT)
      Add(ErrnoText(shown + " cannot be removed"));
  }
  void Rename(int dirFd, const std::string& from, const std::string& to, const std::string& shown) {
    if (::renameat(dirFd, from.c_str(), dirFd, to.c_str()) != 0)
      Add(ErrnoText(shown + " cannot be put back"));
  }
  std::string Text() const {
    if (count_ <= 1) return first_;
    return first_ + " (and " + std::to_string(count_ - 1) + " more)";
  }

 private:
  std::string first_;
  int count_ = 0;
};

// One file of a journal as a recovery finds it.
struct TLook {
  upg::TUniqueFd dir;
  bool folderMissing = false;
  TFound leafNew = TFound::Absent, leafOld = TFound::Absent, saved = TFound::Absent, staged = TFound::Absent;
  uid_t leafOwner = 0;
};

std::string Where(const std::string& baseDir, const TJournalItem& item, const std::string& suffix = "") {
  return AddBackslash(baseDir) + upg::Join(item.place, "/") + suffix;
}

// Opens an item's folder and compares what lies there with what the journal knows; false
// (and why) when something that matters cannot be read.
bool Look(int baseFd, const std::string& baseDir, const TJournalItem& item, THashes& hashes, TLook& look,
          std::string& why) {
  look.dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
  if (!look.dir.Valid()) {
    if (errno == ENOENT) {
      look.folderMissing = true;
      return true;
    }
    why = ErrnoText("the folder of " + Where(baseDir, item) + " cannot be opened");
    return false;
  }
  const int dir = look.dir.Get();
  const std::string& leaf = item.place.back();
  std::string reason;
  auto checked = [&](TFound found, const std::string& suffix) {
    if (found == TFound::Unreadable && why.empty())
      why = Where(baseDir, item, suffix) + " cannot be read to check it (" + reason + ")";
    return found;
  };
  look.staged =
      checked(hashes.Compare(dir, leaf + journal::Staged, item.size, item.sha256, reason), journal::Staged);
  look.saved = checked(hashes.Compare(dir, leaf + journal::Saved, item.oldSize, item.oldSha256, reason),
                       journal::Saved);
  if (!item.sha256.empty())
    look.leafNew = checked(hashes.Compare(dir, leaf, item.size, item.sha256, reason), "");
  struct stat st;
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) look.leafOwner = st.st_uid;
  if (!item.oldSha256.empty() && look.leafNew != TFound::Same)
    look.leafOld = checked(hashes.Compare(dir, leaf, item.oldSize, item.oldSha256, reason), "");
  return why.empty();
}

// Removes what a journal made: the install's own copies of a file that was not switched, then
// the folders it made (when they are empty: what another put there stays).
void RemoveMadeFolders(int baseFd, const std::string& baseDir,
                       const std::vector<std::vector<std::string>>& madeFolders, TFailures& failures) {
  for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {it->begin(), it->end() - 1});
    if (!dir.Valid()) continue;  // its parent went with it
    if (::unlinkat(dir.Get(), it->back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
        errno != ENOTEMPTY && errno != EEXIST)
      failures.Add(
          ErrnoText("the folder " + AddBackslash(baseDir) + upg::Join(*it, "/") + " cannot be removed"));
  }
}

}  // namespace

TUndoResult UndoSwitch(int baseFd, const std::string& baseDir, const std::vector<TJournalItem>& items,
                       const std::vector<std::vector<std::string>>& madeFolders) {
  TUndoResult result;
  if (baseFd < 0) {
    result.failed = "the folder " + baseDir + " cannot be opened";
    return result;
  }
  // First what lies there, with nothing changed: a file that cannot be read is never taken
  // for one another installation changed, and nothing is done while one cannot be checked.
  THashes hashes;
  std::vector<TLook> looks(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const TJournalItem& item = items[i];
    TLook& look = looks[i];
    std::string why;
    if (!Look(baseFd, baseDir, item, hashes, look, why)) {
      result.failed = why;
      return result;
    }
    // Not staged yet, or staged and not switched: the file in place was never touched.
    if (item.sha256.empty() || look.staged == TFound::Same || !result.changed.empty()) continue;
    const std::string where = Where(baseDir, item);
    const bool oldKnown = !item.oldSha256.empty();
    if (look.folderMissing) {
      if (item.existed) result.changed = where + " is no longer there";
    } else if (look.leafNew == TFound::Same) {
      // Switched: the old one must still be beside it (a hash says it is, when known), and the
      // file must be the one this user put there: another user's install of the same release
      // that ended meanwhile put in a file of his own.
      if (look.leafOwner != ::getuid())
        result.changed =
            where + " is no longer the file it installed (another user's installation put it there since)";
      else if (item.existed && look.saved != TFound::Same)
        result.changed = where + "'s old file is no longer beside it";
    } else if (look.leafOld == TFound::Same) {
      // Already the old one: rolled back.
    } else if (look.leafNew == TFound::Absent &&
               (!item.existed || (oldKnown && look.saved == TFound::Same))) {
      // Not there: a new file that went, or an old one that comes back from its copy.
    } else {
      result.changed = where + " is no longer the file it installed (another installation changed it since)";
    }
  }
  result.complete = !items.empty();
  for (size_t i = 0; i < items.size(); ++i)
    result.complete = result.complete && !items[i].sha256.empty() && looks[i].leafNew == TFound::Same;
  TFailures failures;
  for (size_t i = 0; i < items.size(); ++i) {
    const TJournalItem& item = items[i];
    TLook& look = looks[i];
    if (!look.dir.Valid()) continue;
    const int dir = look.dir.Get();
    const std::string& leaf = item.place.back();
    const std::string where = Where(baseDir, item);
    const bool ownStaged = look.staged == TFound::Same;
    // A saved copy is this install's when the hash says so, or when none was recorded.
    const bool ownSaved = look.saved == TFound::Same;
    if (item.sha256.empty() || ownStaged || !result.changed.empty()) {
      // Nothing switched (or nothing to be rolled back): only the install's own copies go,
      // the saved one first (a copy of the file in place when it was not switched).
      if (ownSaved) failures.Unlink(dir, leaf + journal::Saved, where + journal::Saved);
      if (ownStaged) failures.Unlink(dir, leaf + journal::Staged, where + journal::Staged);
    } else if (look.leafNew == TFound::Same && item.existed) {
      failures.Rename(dir, leaf + journal::Saved, leaf, "the old " + where);
    } else if (look.leafNew == TFound::Same) {
      failures.Unlink(dir, leaf, where);
    } else if (look.leafNew == TFound::Absent && item.existed && ownSaved) {
      failures.Rename(dir, leaf + journal::Saved, leaf, "the old " + where);
    } else if (ownSaved) {
      failures.Unlink(dir, leaf + journal::Saved, where + journal::Saved);  // already the old one
    }
    if (::fsync(dir) != 0) failures.Add(ErrnoText(where + "'s folder cannot be written to the disk"));
  }
  if (result.changed.empty()) RemoveMadeFolders(baseFd, baseDir, madeFolders, failures);
  result.failed = failures.Text();
  return result;
}

// When none of its files has a copy beside it, another installation took their place since (or
// all was switched): the folder stays as it is.
TUndoResult UndoUnhashed(int baseFd, const std::string& baseDir, const std::vector<TJournalItem>& items,
                         const std::vector<std::vector<std::string>>& madeFolders) {
  TUndoResult result;
  bool anyLeft = false;
  for (const TJournalItem& item : items) {
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
    anyLeft = anyLeft || (dir.Valid() && (Exists(dir.Get(), item.place.back() + journal::Staged) ||
                                          Exists(dir.Get(), item.place.back() + journal::Saved)));
  }
  if (!anyLeft) {
    result.changed =
        "none of its files has its copies beside it any more, so another installation took their "
        "place since";
    return result;
  }
  TFailures failures;
  for (const TJournalItem& item : items) {
    const std::string& leaf = item.place.back();
    const std::string where = Where(baseDir, item);
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
    if (!dir.Valid()) continue;
    const bool staged = Exists(dir.Get(), leaf + journal::Staged);
    const bool saved = Exists(dir.Get(), leaf + journal::Saved);
    if (staged) {
      if (saved) failures.Unlink(dir.Get(), leaf + journal::Saved, where + journal::Saved);
      failures.Unlink(dir.Get(), leaf + journal::Staged, where + journal::Staged);
    } else if (saved) {
      failures.Rename(dir.Get(), leaf + journal::Saved, leaf, "the old " + where);
    } else if (!item.existed) {
      struct stat st;
      if (Exists(dir.Get(), leaf, &st) && !S_ISDIR(st.st_mode)) failures.Unlink(dir.Get(), leaf, where);
    }
    ::fsync(dir.Get());
  }
  RemoveMadeFolders(baseFd, baseDir, madeFolders, failures);
  result.failed = failures.Text();
  return result;
}

std::string FinishSwitch(int baseFd, const std::string& baseDir, const std::vector<TJournalItem>& items) {
  if (baseFd < 0) return "the folder " + baseDir + " cannot be opened";
  TFailures failures;
  for (const TJournalItem& item : items) {
    const std::string& leaf = item.place.back();
    const std::string where = Where(baseDir, item);
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
    if (!dir.Valid()) {
      if (errno != ENOENT) failures.Add(ErrnoText("the folder of " + where + " cannot be opened"));
      continue;
    }
    THashes hashes;
    std::string why;
    // A copy is this install's only when it is the file its journal knows (an earlier
    // version's journal knows none: its copy is taken as it is).
    const TFound saved = item.oldSha256.empty() ? TFound::Same
                                                : hashes.Compare(dir.Get(), leaf + journal::Saved,
                                                                 item.oldSize, item.oldSha256, why);
    if (saved == TFound::Unreadable)
      failures.Add(where + journal::Saved + " cannot be read to check it (" + why + ")");
    if (saved == TFound::Same) failures.Unlink(dir.Get(), leaf + journal::Saved, where + journal::Saved);
    if (Exists(dir.Get(), leaf + journal::Staged)) {
      const TFound staged = hashes.Compare(dir.Get(), leaf + journal::Staged, item.size, item.sha256, why);
      if (staged == TFound::Unreadable)
        failures.Add(where + journal::Staged + " cannot be read to check it (" + why + ")");
      if (staged == TFound::Same) failures.Unlink(dir.Get(), leaf + journal::Staged, where + journal::Staged);
    }
    if (::fsync(dir.Get()) != 0) failures.Add(ErrnoText(where + "'s folder cannot be written to the disk"));
  }
  return failures.Text();
}

// TPackageInstall --------------------------------------------------------------------

// A file to install, as its journal knows it, with how to have its content and the mode
// and group of the file it replaces.
struct TPackageInstall::TItem : TJournalItem {
  TContentSource content;
  mode_t mode = 0;  // of the file it replaces (when one existed)
  gid_t group = 0;
  bool runs = false;  // the new file is a program
};

TPackageInstall::TPackageInstall(TInstallFolder& folder, int depth)
    : folder_(folder), journalName_(JournalAt(journal::Name, depth)), baseDir_(folder.BaseDir()) {}

TPackageInstall::~TPackageInstall() = default;

void TPackageInstall::Add(std::vector<std::string> place, TContentSource content) {
  if (place.empty()) return;
  for (const TItem& item : items_)
    if (item.place == place) return;  // a file listed twice is installed once
  TItem item;
  item.place = std::move(place);
  item.content = std::move(content);
  items_.push_back(std::move(item));
}

void TPackageInstall::Add(std::vector<std::string> place, upg::TUniqueFd content) {
  auto open = std::make_shared<upg::TUniqueFd>(std::move(content));
  Add(std::move(place), [open] { return upg::TUniqueFd(::fcntl(open->Get(), F_DUPFD_CLOEXEC, 0)); });
}

void TPackageInstall::SetPostRun(std::vector<std::string> commands, std::string catalogue, std::string signature,
                                 std::string packageId) {
  postRun_ = std::move(commands);
  catalogue_ = std::move(catalogue);
  signature_ = std::move(signature);
  packageId_ = std::move(packageId);
}

void TPackageInstall::Step(const std::string& what) {
  if (OnStep) OnStep(what);
}

bool TPackageInstall::WriteJournal(const std::string& state, std::string& error) {
  if (!folder_.Held()) {
    error = "the installation folder " + baseDir_ + " is not locked";
    return false;
  }
  TJournalFolder& journals = folder_.Journals(true, error);
  if (!journals.Valid()) {
    error = "the installation journal cannot be kept: " + error;
    return false;
  }
  // The others learn that an install of this user is under way here before anything changes.
  if (!journaled_) folder_.Mark();
  // The signed catalogue goes first: a journal that keeps a POSTRUN always has it beside.
  if (!postRun_.empty() && !journaled_ &&
      !(journals.Write(journal::CatalogueName, catalogue_, error) &&
        journals.Write(journal::CatalogueSigName, signature_, error)))
    return false;
  TJournal journal;
  journal.state = state;
  journal.baseDir = baseDir_;
  journal.packageId = packageId_;
  if (!postRun_.empty()) journal.catalogueSha256 = Sha256Hex(catalogue_);
  journal.folders = madeFolders_;
  journal.items.assign(items_.begin(), items_.end());
  journal.postRun = postRun_;
  const std::string text = journal.Text();
  if (text.empty() || (!postRun_.empty() && journal.catalogueSha256.empty())) {
    error = "the installation journal cannot be sealed: no SHA-256";
    return false;
  }
  if (!journals.Write(journalName_, text, error)) return false;
  journaled_ = true;
  return true;
}

void TPackageInstall::RemoveJournal() {
  if (!journaled_) return;
  std::string why;
  TJournalFolder& journals = folder_.Journals(false, why);
  journals.Remove(journalName_);
  journaled_ = false;
  if (!journals.AnyJournal()) {
    journals.Remove(journal::CatalogueName);
    journals.Remove(journal::CatalogueSigName);
    folder_.TidyWhenDone();
  }
}

void TPackageInstall::PostRunDone() {
  Step("postrun done");
  RemoveJournal();
}

// The mode of the staged new content of `item` (open as `fd` in the folder `dirFd`), its group
// set as that mode needs.
mode_t TPackageInstall::ModeOf(const TItem& item, int dirFd, int fd) {
  struct stat folder, st;
  if (item.mode != 0) {
    if (::fstat(fd, &st) == 0 && st.st_gid != item.group &&
        ::fchown(fd, static_cast<uid_t>(-1), item.group) != 0)
      return item.mode & ~S_IWGRP;  // a group write meant for another group
    return item.mode;
  }
  if (::fstat(dirFd, &folder) != 0) return S_IRUSR | S_IWUSR | (item.runs ? S_IXUSR : 0);
  return ModeFromFolder(folder, item.runs, TakeGroupOf(fd, folder));
}

bool TPackageInstall::Stage(std::string& error) {
  const int base = folder_.BaseFd();
  if (base < 0 || !folder_.Held()) {
    error = "the installation folder " + baseDir_ + " cannot be used: " + folder_.Why();
    return false;
  }
  // The plan: what exists, which folders are missing. Nothing is written yet.
  madeFolders_.clear();
  for (TItem& item : items_) {
    std::vector<std::string> walked;
    upg::TUniqueFd dir(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    bool missing = false;
    for (size_t i = 0; i + 1 < item.place.size(); ++i) {
      walked.push_back(item.place[i]);
      struct stat st;
      if (!missing && !Exists(dir.Get(), item.place[i], &st)) missing = true;
      if (missing) {
        bool known = false;
        for (const auto& f : madeFolders_) known = known || f == walked;
        if (!known) madeFolders_.push_back(walked);
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        error = "no folder but a link or a file stands at " + baseDir_ + "/" + upg::Join(walked, "/");
        return false;
      }
      dir = upg::TUniqueFd(
          ::openat(dir.Get(), item.place[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir.Valid()) {
        error = ErrnoText("cannot open " + baseDir_ + "/" + upg::Join(walked, "/"));
        return false;
      }
    }
    struct stat source;
    const upg::TUniqueFd content = item.content ? item.content() : upg::TUniqueFd();
    if (!content.Valid() || ::fstat(content.Get(), &source) != 0) {
      error = ErrnoText("cannot read the new " + upg::Join(item.place, "/"));
      return false;
    }
    // A file that replaces one keeps its permissions and group; a new one gets what its folder
    // gives, executable where the cabinet's file is a program. Never a set-user, set-group or
    // sticky bit.
    item.runs = (source.st_mode & S_IXUSR) != 0;
    item.mode = 0;
    struct stat old;
    item.existed = !missing && Exists(dir.Get(), item.place.back(), &old);
    if (item.existed && S_ISDIR(old.st_mode)) {
      error = "a folder stands where the file " + baseDir_ + "/" + upg::Join(item.place, "/") + " must go";
      return false;
    }
    item.oldSize = -1;
    item.oldSha256.clear();
    if (item.existed && S_ISREG(old.st_mode)) {
      item.mode = old.st_mode & 0777;
      item.group = old.st_gid;
    }
    // A rollback puts back only the very file the journal knows by size and SHA-256 (a link
    // by what it says): a copy beside it that another user made is never taken for it. A file
    // that cannot be read so is not replaced.
    if (item.existed && !FileHash(dir.Get(), item.place.back(), item.oldSize, item.oldSha256)) {
      error = ErrnoText("cannot read " + baseDir_ + "/" + upg::Join(item.place, "/") +
                        ", which a rollback would have to know");
      return false;
    }
  }
  // A journal already there is one that recovery kept: it is never overwritten.
  std::string why;
  if (const TJournalFolder& journals = folder_.Journals(false, why); journals.Has(journalName_)) {
    error = "an earlier installation was cut short and its journal " + journals.Shown(journalName_) +
            " is still there";
    return false;
  }
  if (!WriteJournal("staging", error)) return false;
  Step("journal");

  for (TItem& item : items_) {
    const std::string& leaf = item.place.back();
    upg::TUniqueFd dir = OpenFolderBelow(base, {item.place.begin(), item.place.end() - 1}, true);
    bool ok = dir.Valid();
    if (!ok) error = ErrnoText("cannot make the folder of " + baseDir_ + "/" + upg::Join(item.place, "/"));
    if (ok) {
      ::unlinkat(dir.Get(), (leaf + Staged).c_str(), 0);  // left by an earlier try
      // One file at a time: its content is open only while it is copied.
      const upg::TUniqueFd content = item.content();
      upg::TUniqueFd out(::openat(dir.Get(), (leaf + Staged).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      ok = content.Valid() && out.Valid() &&
           CopyContent(content.Get(), out.Get(), &item.size, &item.sha256) &&
           ::fchmod(out.Get(), ModeOf(item, dir.Get(), out.Get())) == 0;
      if (ok) ok = ::close(out.Release()) == 0;
      if (!ok) error = ErrnoText("cannot write " + baseDir_ + "/" + upg::Join(item.place, "/") + Staged);
      if (!content.Valid()) error = "the new " + upg::Join(item.place, "/") + " is no longer the file extracted";
    }
    // Staged: its source is no longer needed.
    if (ok) item.content = nullptr;
    if (!ok) {
      RollBack(error);
      return false;
    }
    Step("stage " + upg::Join(item.place, "/"));
  }
  // Every staged file reaches the disk before any is switched: one flush of the file system
  // in place of one per file (thousands of them in a large package).
  if (::syncfs(base) != 0) {
    error = ErrnoText("cannot write the staged files to the disk in " + baseDir_);
    RollBack(error);
    return false;
  }
  // From here files may be switched: the journal knows each new file by its size and SHA-256,
  // and rolls back only a file that is still the one this install put there.
  if (!WriteJournal("staging", error)) {
    RollBack(error);
    return false;
  }
  Step("staged");
  return true;
}

bool TPackageInstall::Switch(std::string& error) {
  const int base = folder_.BaseFd();
  bool ok = base >= 0 && folder_.Held();
  if (!ok) error = "the installation folder " + baseDir_ + " cannot be used: " + folder_.Why();
  for (size_t i = 0; ok && i < items_.size(); ++i) {
    const TItem& item = items_[i];
    const std::string& leaf = item.place.back();
    const std::string where = baseDir_ + "/" + upg::Join(item.place, "/");
    upg::TUniqueFd dir = OpenFolderBelow(base, {item.place.begin(), item.place.end() - 1});
    ok = dir.Valid();
    if (!ok) {
      error = ErrnoText("cannot open the folder of " + where);
      break;
    }
    if (item.existed) {
      // The old file stays reachable under a second name until the package is complete.
      ::unlinkat(dir.Get(), (leaf + Saved).c_str(), 0);
      ok = ::linkat(dir.Get(), leaf.c_str(), dir.Get(), (leaf + Saved).c_str(), 0) == 0 ||
           CopyEntry(dir.Get(), leaf, leaf + Saved);
      if (!ok) {
        error = ErrnoText("cannot keep the old " + where);
        break;
      }
      Step("save " + upg::Join(item.place, "/"));
    }
    ok = ::renameat(dir.Get(), (leaf + Staged).c_str(), dir.Get(), leaf.c_str()) == 0;
    if (!ok) {
      error = ErrnoText("cannot replace " + where);
      break;
    }
    Step("switch " + upg::Join(item.place, "/"));
  }
  // The switched names reach the disk before the journal says the package is new (a crash
  // before that is rolled back from whatever the disk holds).
  if (ok && ::syncfs(base) != 0) {
    ok = false;
    error = ErrnoText("cannot write the switched files to the disk in " + baseDir_);
  }
  // From here the package is new; the journal says so, with the POSTRUN still to run.
  if (ok) ok = WriteJournal("switched", error);
  if (!ok) {
    RollBack(error);
    return false;
  }
  Step("committed");
  for (const TItem& item : items_) {
    upg::TUniqueFd dir = OpenFolderBelow(base, {item.place.begin(), item.place.end() - 1});
    if (!dir.Valid()) continue;
    ::unlinkat(dir.Get(), (item.place.back() + Saved).c_str(), 0);
  }
  Step("finished");
  if (postRun_.empty()) RemoveJournal();
  return true;
}

void TPackageInstall::RollBack(std::string& error) {
  const TUndoResult undo =
      UndoSwitch(folder_.BaseFd(), baseDir_, {items_.begin(), items_.end()}, madeFolders_);
  // What could not be undone stays, and so does the journal that says what it was.
  std::string why;
  if (!undo.failed.empty()) {
    error += "; it could not be undone whole (" + undo.failed + "), and its journal " +
             folder_.Journals(false, why).Shown(journalName_) + " was kept";
    return;
  }
  if (!undo.changed.empty()) error += "; it was not undone: " + undo.changed;
  RemoveJournal();
}

std::string RunPackageCommandSaying(const std::string& command, const std::string& baseDir) {
  upg::TStringList args = upg::SplitCommandLine(command);
  for (auto& a : args) a = upg::ReplaceText(a, "{app}", baseDir, true, true);
  if (args.empty() || args[0].empty() || args[0][0] != '/')
    return "it was not started: it names no program by its full path";
  switch (upg::RunArgs(args, 10)) {
    case upg::TRunEnd::Ended:
      return {};
    case upg::TRunEnd::NotStarted:
      return "it could not be started";
    case upg::TRunEnd::TimedOut:
      return "it was ended after 10 seconds";
  }
  return "it could not be started";
}

bool RunPackageCommand(const std::string& command, const std::string& baseDir) {
  return RunPackageCommandSaying(command, baseDir).empty();
}
