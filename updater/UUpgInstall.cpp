#include "UUpgInstall.h"

#include <dirent.h>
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
#include "UUtils.h"

namespace {

using journal::Saved;
using journal::Staged;
// In the state folder of an install folder, beside the journals.
const char kLockName[] = "lock";
constexpr int64_t kStateFileLimit = 16 << 20;

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool Exists(int dirFd, const std::string& name, struct stat* st = nullptr) {
  struct stat local;
  return ::fstatat(dirFd, name.c_str(), st ? st : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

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
    if (!WriteAll(to, buffer.data(), static_cast<size_t>(n))) return false;
    if (sha256) hash.Update(buffer.data(), static_cast<size_t>(n));
    at += n;
  }
  if (size) *size = at;
  if (sha256) *sha256 = hash.Hex();
  return !sha256 || !sha256->empty();
}

// The size and SHA-256 of a regular file of a folder (never through a link); false when it is
// none or cannot be read.
bool FileHash(int dirFd, const std::string& name, int64_t& size, std::string& sha256) {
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

TInstallFolder::TInstallFolder(const std::string& baseDir, bool create, upg::TUniqueFd baseFd)
    : baseDir_(baseDir), base_(std::move(baseFd)) {
  if (!base_.Valid()) base_.Reset(::open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_.Valid() || ::fstat(base_.Get(), &baseStat_) != 0) {
    why_ = Errno("cannot open " + baseDir);
    base_.Reset();
    return;
  }
  bool made = false;
  if (create) {
    made = ::mkdirat(base_.Get(), StateFolderName, StateFolderMode(baseStat_)) == 0;
    if (!made && errno != EEXIST) {
      why_ = Errno("cannot make " + Shown(""));
      return;
    }
  }
  state_.Reset(::openat(base_.Get(), StateFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!state_.Valid()) {
    missing_ = errno == ENOENT;
    why_ = Errno("cannot open " + Shown("") + " (a link is never followed)");
    return;
  }
  // Made now: it takes the folder's permissions (past the umask); one found is taken as it is,
  // but for the sticky bit an earlier version left off ours in a folder anybody may write.
  struct stat st;
  if (made)
    Adopt(state_.Get(), StateFolderMode(baseStat_), baseStat_);
  else if (::fstat(state_.Get(), &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & S_IWOTH) &&
           (StateFolderMode(baseStat_) & S_ISVTX) && !(st.st_mode & S_ISVTX))
    ::fchmod(state_.Get(), (st.st_mode & 07777) | S_ISVTX);
  std::string problem = ::fstat(state_.Get(), &st) == 0 ? SharedEntryProblem(st, baseStat_, true) : Errno("fstat");
  if (!problem.empty()) {
    why_ = "the folder " + Shown("") + " cannot be trusted: " + problem;
    state_.Reset();
  }
}

std::string TInstallFolder::Shown(const std::string& name) const {
  return AddBackslash(baseDir_) + StateFolderName + (name.empty() ? "" : "/" + name);
}

bool TInstallFolder::Lock(bool wait, const std::function<bool()>& onWait) {
  busy_ = false;
  if (held_) return true;
  if (!Valid()) return false;
  // Only who may write the lock file can open it: nobody else can hold installs up.
  lock_.Reset(::openat(state_.Get(), kLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                       StateFileMode(baseStat_)));
  if (lock_.Valid())
    AdoptLock(lock_.Get(), state_.Get(), baseStat_);
  else if (errno == EEXIST)
    lock_.Reset(::openat(state_.Get(), kLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!lock_.Valid() || ::fstat(lock_.Get(), &st) != 0) {
    why_ = Errno("cannot open the lock " + Shown(kLockName));
    lock_.Reset();
    return false;
  }
  if (const std::string problem = SharedEntryProblem(st, baseStat_, false); !problem.empty()) {
    why_ = "the lock " + Shown(kLockName) + " cannot be trusted: " + problem;
    lock_.Reset();
    return false;
  }
  while (true) {
    if (::flock(lock_.Get(), LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      why_ = Errno("cannot lock " + Shown(kLockName));
      break;
    }
    busy_ = true;
    why_ = "another updater is installing in " + baseDir_ + " now (it holds " + Shown(kLockName) + ")";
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

bool TInstallFolder::Write(const std::string& name, const std::string& bytes, std::string& error) {
  const std::string temp = name + ".new";
  const mode_t mode = StateFileMode(baseStat_) & ~(S_IWGRP | S_IWOTH);
  ::unlinkat(state_.Get(), temp.c_str(), 0);
  upg::TUniqueFd fd(
      ::openat(state_.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.Valid()) Adopt(fd.Get(), mode, baseStat_);
  const bool ok = fd.Valid() && WriteAll(fd.Get(), bytes.data(), bytes.size()) && ::fsync(fd.Get()) == 0 &&
                  ::renameat(state_.Get(), temp.c_str(), state_.Get(), name.c_str()) == 0;
  if (!ok) {
    error = Errno("cannot write " + Shown(name));
    ::unlinkat(state_.Get(), temp.c_str(), 0);
    return false;
  }
  ::fsync(state_.Get());
  return true;
}

bool TInstallFolder::Read(const std::string& name, std::string& bytes, std::string& why,
                          struct stat* entry) const {
  upg::TUniqueFd fd(::openat(state_.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
    why = Errno("it cannot be opened");
    return false;
  }
  if (why = SharedEntryProblem(st, baseStat_, false); !why.empty()) return false;
  if (!upg::ReadAllFrom(fd.Get(), bytes, kStateFileLimit)) {
    why = "it cannot be read or is too large";
    return false;
  }
  if (entry) *entry = st;
  return true;
}

bool TInstallFolder::Has(const std::string& name) const {
  return Valid() && Exists(state_.Get(), name);
}

bool TInstallFolder::Remove(const std::string& name) {
  if (!Valid()) return false;
  if (::unlinkat(state_.Get(), name.c_str(), 0) != 0) return errno == ENOENT;
  ::fsync(state_.Get());
  return true;
}

std::vector<std::string> TInstallFolder::Names() const {
  std::vector<std::string> names;
  const int fd = Valid() ? ::dup(state_.Get()) : -1;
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
  // The signed catalogue goes first: a journal that keeps a POSTRUN always has it beside.
  if (!postRun_.empty() && !journaled_ &&
      !(folder_.Write(journal::CatalogueName, catalogue_, error) &&
        folder_.Write(journal::CatalogueSigName, signature_, error)))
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
  if (!folder_.Write(journalName_, text, error)) return false;
  journaled_ = true;
  return true;
}

void TPackageInstall::RemoveJournal() {
  if (!journaled_) return;
  folder_.Remove(journalName_);
  journaled_ = false;
  if (!AnyJournal(folder_)) {
    folder_.Remove(journal::CatalogueName);
    folder_.Remove(journal::CatalogueSigName);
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
        error = Errno("cannot open " + baseDir_ + "/" + upg::Join(walked, "/"));
        return false;
      }
    }
    struct stat source;
    const upg::TUniqueFd content = item.content ? item.content() : upg::TUniqueFd();
    if (!content.Valid() || ::fstat(content.Get(), &source) != 0) {
      error = Errno("cannot read the new " + upg::Join(item.place, "/"));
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
      // A rollback knows the old file by this (one it cannot read is known by its copy only).
      if (!FileHash(dir.Get(), item.place.back(), item.oldSize, item.oldSha256)) {
        item.oldSize = -1;
        item.oldSha256.clear();
      }
    }
  }
  // A journal already there is one that recovery kept: it is never overwritten.
  if (folder_.Has(journalName_)) {
    error = "an earlier installation was cut short and its journal " + folder_.Shown(journalName_) +
            " is still there";
    return false;
  }
  if (!WriteJournal("staging", error)) return false;
  Step("journal");

  for (TItem& item : items_) {
    const std::string& leaf = item.place.back();
    upg::TUniqueFd dir = OpenFolderBelow(base, {item.place.begin(), item.place.end() - 1}, true);
    bool ok = dir.Valid();
    if (!ok) error = Errno("cannot make the folder of " + baseDir_ + "/" + upg::Join(item.place, "/"));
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
      if (!ok) error = Errno("cannot write " + baseDir_ + "/" + upg::Join(item.place, "/") + Staged);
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
    error = Errno("cannot write the staged files to the disk in " + baseDir_);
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
      error = Errno("cannot open the folder of " + where);
      break;
    }
    if (item.existed) {
      // The old file stays reachable under a second name until the package is complete.
      ::unlinkat(dir.Get(), (leaf + Saved).c_str(), 0);
      ok = ::linkat(dir.Get(), leaf.c_str(), dir.Get(), (leaf + Saved).c_str(), 0) == 0 ||
           CopyEntry(dir.Get(), leaf, leaf + Saved);
      if (!ok) {
        error = Errno("cannot keep the old " + where);
        break;
      }
      Step("save " + upg::Join(item.place, "/"));
    }
    ok = ::renameat(dir.Get(), (leaf + Staged).c_str(), dir.Get(), leaf.c_str()) == 0;
    if (!ok) {
      error = Errno("cannot replace " + where);
      break;
    }
    Step("switch " + upg::Join(item.place, "/"));
  }
  // The switched names reach the disk before the journal says the package is new (a crash
  // before that is rolled back from whatever the disk holds).
  if (ok && ::syncfs(base) != 0) {
    ok = false;
    error = Errno("cannot write the switched files to the disk in " + baseDir_);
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
  if (!undo.failed.empty()) {
    error += "; it could not be undone whole (" + undo.failed + "), and its journal " +
             folder_.Shown(journalName_) + " was kept";
    return;
  }
  if (!undo.changed.empty()) error += "; it was not undone: " + undo.changed;
  RemoveJournal();
}

bool RunPackageCommand(const std::string& command, const std::string& baseDir) {
  upg::TStringList args = upg::SplitCommandLine(command);
  for (auto& a : args) a = upg::ReplaceText(a, "{app}", baseDir, true, true);
  if (args.empty() || args[0].empty() || args[0][0] != '/') return false;
  return upg::RunArgsAndWait(args, 10);
}
