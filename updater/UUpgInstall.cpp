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

// Beside each destination while a package is switched: the new file before it goes in, the
// old one after it went out. Recovery knows them by these names.
const char kStaged[] = ".quarnupg-new";
const char kSaved[] = ".quarnupg-old";
// The journal ends with the SHA-256 of all that precedes it: a changed, cut or emptied journal
// is known as such. Version 2 (kept per user by earlier versions) records no file hashes.
const char kJournalHeadV2[] = "quarnupg-journal-v2";
const char kJournalHead[] = "quarnupg-journal-v3";
const char kJournalEnd[] = "end ";
// In the state folder of an install folder.
const char kLockName[] = "lock";
const char kJournalName[] = "install.journal";
const char kCatalogueName[] = "softupg.txt";
const char kCatalogueSigName[] = "softupg.txt.sig";
constexpr int64_t kStateFileLimit = 16 << 20;

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string Hex(const std::string& s) {
  std::string out;
  for (const unsigned char c : s) out += ByteToHex(c);
  return out;
}

bool Unhex(const std::string& hex, std::string& out) {
  std::vector<unsigned char> bytes;
  if (!HexTextToBytes(hex, bytes)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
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

// A folder of our own that nobody else may write: only there is a per-user journal trusted.
bool PrivateFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();  // "x/" would follow a link
  struct stat st;
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 022) == 0;
}

void SyncFolder(const std::string& folder) {
  upg::TUniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::fsync(fd.Get());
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
  if (((st.st_mode & groupBits) != 0 && !groupMay) || ((st.st_mode & otherBits) != 0 && !othersMay))
    return "users who may not write the install folder may use it";
  return {};
}

// The modes of the state folder and its files: the install folder's own.
mode_t StateFolderMode(const struct stat& base) {
  return (base.st_mode & 02770) | ((base.st_mode & S_IWOTH) ? (base.st_mode & 07) : 0) | S_IRWXU;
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

struct TPlanItem {
  std::vector<std::string> place;
  bool existed = false;
  int64_t size = -1;   // of the new file; -1: not known yet (nothing was switched)
  std::string sha256;  // of the new file
};

std::string PlaceLine(const std::vector<std::string>& place) {
  std::string line;
  for (const auto& p : place) line += " " + Hex(p);
  return line;
}

}  // namespace

namespace {

// A folder made in a folder that its group may write (a shared install) is as writable for
// that group: every member may later replace, roll back or remove what is installed there.
// Nobody else gets a permission this way.
void ShareWithGroupOf(int parentFd, int madeFd) {
  struct stat parent, made;
  if (::fstat(parentFd, &parent) != 0 || !(parent.st_mode & S_IWGRP) || ::fstat(madeFd, &made) != 0 ||
      made.st_uid != ::getuid())
    return;
  if (made.st_gid != parent.st_gid && ::fchown(madeFd, static_cast<uid_t>(-1), parent.st_gid) != 0) return;
  const mode_t mode = (made.st_mode & (S_ISGID | 0777)) | (parent.st_mode & S_IRWXG);
  if ((made.st_mode & 07777) != mode) ::fchmod(madeFd, mode);
}

}  // namespace

upg::TUniqueFd OpenFolderBelow(int baseFd, const std::vector<std::string>& folders, bool create) {
  upg::TUniqueFd dir(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
  for (const std::string& name : folders) {
    if (!dir.Valid()) break;
    const bool made = create && ::mkdirat(dir.Get(), name.c_str(), 0755) == 0;
    upg::TUniqueFd below(::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made && below.Valid()) ShareWithGroupOf(dir.Get(), below.Get());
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
  // Made now: it takes the folder's permissions (past the umask); one found is taken as it is.
  if (made) Adopt(state_.Get(), StateFolderMode(baseStat_), baseStat_);
  struct stat st;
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
    Adopt(lock_.Get(), StateFileMode(baseStat_), baseStat_);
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
  ::unlinkat(state_.Get(), temp.c_str(), 0);
  upg::TUniqueFd fd(::openat(state_.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             StateFileMode(baseStat_)));
  if (fd.Valid()) Adopt(fd.Get(), StateFileMode(baseStat_), baseStat_);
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

bool TInstallFolder::Read(const std::string& name, std::string& bytes, std::string& why) const {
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
  return true;
}

bool TInstallFolder::Has(const std::string& name) const {
  return Valid() && Exists(state_.Get(), name);
}

void TInstallFolder::Remove(const std::string& name) {
  if (Valid() && ::unlinkat(state_.Get(), name.c_str(), 0) == 0) ::fsync(state_.Get());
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

struct TPackageInstall::TItem {
  std::vector<std::string> place;
  TContentSource content;
  bool existed = false;
  mode_t mode = 0644;
  int64_t size = -1;
  std::string sha256;
};

TPackageInstall::TPackageInstall(TInstallFolder& folder, int depth)
    : folder_(folder), journalName_(JournalAt(kJournalName, depth)), baseDir_(folder.BaseDir()) {}

TPackageInstall::~TPackageInstall() = default;

void TPackageInstall::Add(std::vector<std::string> place, TContentSource content) {
  if (place.empty()) return;
  for (const TItem& item : items_)
    if (item.place == place) return;  // a file listed twice is installed once
  items_.push_back(TItem{std::move(place), std::move(content), false, 0644, -1, {}});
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
      !(folder_.Write(kCatalogueName, catalogue_, error) && folder_.Write(kCatalogueSigName, signature_, error)))
    return false;
  std::string text = std::string(kJournalHead) + "\nstate " + state + "\nbase " + Hex(baseDir_) + "\n";
  if (!packageId_.empty()) text += "package " + Hex(packageId_) + "\n";
  for (const auto& f : madeFolders_) text += "folder" + PlaceLine(f) + "\n";
  for (const TItem& item : items_)
    text += std::string("item ") + (item.existed ? "1" : "0") + " " +
            (item.size < 0 ? std::string("-") : std::to_string(item.size)) + " " +
            (item.sha256.empty() ? std::string("-") : item.sha256) + PlaceLine(item.place) + "\n";
  for (const auto& command : postRun_) text += "postrun " + Hex(command) + "\n";
  const std::string hash = Sha256Hex(text);
  if (hash.empty()) {
    error = "the installation journal cannot be sealed: no SHA-256";
    return false;
  }
  text += kJournalEnd + hash + "\n";
  if (!folder_.Write(journalName_, text, error)) return false;
  journaled_ = true;
  return true;
}

namespace {

// Whether any journal is left in a state folder.
bool AnyJournal(const TInstallFolder& folder);

}  // namespace

void TPackageInstall::RemoveJournal() {
  if (!journaled_) return;
  folder_.Remove(journalName_);
  journaled_ = false;
  if (!AnyJournal(folder_)) {
    folder_.Remove(kCatalogueName);
    folder_.Remove(kCatalogueSigName);
  }
}

void TPackageInstall::PostRunDone() {
  Step("postrun done");
  RemoveJournal();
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
    // An installed file keeps its permissions; a new one takes those of the package. Never a
    // set-user, set-group or sticky bit.
    item.mode = source.st_mode & 0777;
    struct stat old;
    item.existed = !missing && Exists(dir.Get(), item.place.back(), &old);
    if (item.existed && S_ISDIR(old.st_mode)) {
      error = "a folder stands where the file " + baseDir_ + "/" + upg::Join(item.place, "/") + " must go";
      return false;
    }
    if (item.existed && S_ISREG(old.st_mode)) item.mode = old.st_mode & 0777;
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
      ::unlinkat(dir.Get(), (leaf + kStaged).c_str(), 0);  // left by an earlier try
      // One file at a time: its content is open only while it is copied.
      const upg::TUniqueFd content = item.content();
      upg::TUniqueFd out(::openat(dir.Get(), (leaf + kStaged).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      ok = content.Valid() && out.Valid() && CopyContent(content.Get(), out.Get(), &item.size, &item.sha256) &&
           ::fchmod(out.Get(), item.mode) == 0;
      if (ok) ok = ::close(out.Release()) == 0;
      if (!ok) error = Errno("cannot write " + baseDir_ + "/" + upg::Join(item.place, "/") + kStaged);
      if (!content.Valid()) error = "the new " + upg::Join(item.place, "/") + " is no longer the file extracted";
    }
    // Staged: its source is no longer needed.
    if (ok) item.content = nullptr;
    if (!ok) {
      RollBack();
      return false;
    }
    Step("stage " + upg::Join(item.place, "/"));
  }
  // Every staged file reaches the disk before any is switched: one flush of the file system
  // in place of one per file (thousands of them in a large package).
  if (::syncfs(base) != 0) {
    error = Errno("cannot write the staged files to the disk in " + baseDir_);
    RollBack();
    return false;
  }
  // From here files may be switched: the journal knows each new file by its size and SHA-256,
  // and rolls back only a file that is still the one this install put there.
  if (!WriteJournal("staging", error)) {
    RollBack();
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
      ::unlinkat(dir.Get(), (leaf + kSaved).c_str(), 0);
      ok = ::linkat(dir.Get(), leaf.c_str(), dir.Get(), (leaf + kSaved).c_str(), 0) == 0 ||
           CopyEntry(dir.Get(), leaf, leaf + kSaved);
      if (!ok) {
        error = Errno("cannot keep the old " + where);
        break;
      }
      Step("save " + upg::Join(item.place, "/"));
    }
    ok = ::renameat(dir.Get(), (leaf + kStaged).c_str(), dir.Get(), leaf.c_str()) == 0;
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
    RollBack();
    return false;
  }
  Step("committed");
  for (const TItem& item : items_) {
    upg::TUniqueFd dir = OpenFolderBelow(base, {item.place.begin(), item.place.end() - 1});
    if (!dir.Valid()) continue;
    ::unlinkat(dir.Get(), (item.place.back() + kSaved).c_str(), 0);
  }
  Step("finished");
  if (postRun_.empty()) RemoveJournal();
  return true;
}

namespace {

struct TJournal {
  int version = 3;
  std::string state, baseDir, packageId;
  std::vector<TPlanItem> items;
  std::vector<std::vector<std::string>> folders;
  std::vector<std::string> postRun;
};

// What a rollback finds of one item on the disk.
struct TItemState {
  upg::TUniqueFd dir;
  bool staged = false;      // a staged file of this install is there
  bool stagedOther = false; // a staged file that is not this install's is there
  bool saved = false;       // the saved old file is there
  bool leafOurs = false;    // the file in place is the new file of this install
  bool leafThere = false;
};

TItemState Inspect(int baseFd, const TPlanItem& item) {
  TItemState s;
  s.dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
  if (!s.dir.Valid()) return s;
  const std::string& leaf = item.place.back();
  auto ours = [&](const std::string& name) {
    if (item.sha256.empty()) return true;  // not hashed yet: nothing was switched, the lock was held
    int64_t size = 0;
    std::string sha;
    return FileHash(s.dir.Get(), name, size, sha) && size == item.size && SameSha256(item.sha256, sha);
  };
  if (Exists(s.dir.Get(), leaf + kStaged)) (ours(leaf + kStaged) ? s.staged : s.stagedOther) = true;
  s.saved = Exists(s.dir.Get(), leaf + kSaved);
  struct stat st;
  s.leafThere = Exists(s.dir.Get(), leaf, &st);
  s.leafOurs = s.leafThere && S_ISREG(st.st_mode) && !item.sha256.empty() && ours(leaf);
  return s;
}

// Undoes whatever part of a switch happened, from what lies on the disk: a staged file not yet
// switched goes (with its saved twin), a saved old file comes back, a file that was new goes;
// then the folders the plan made, when empty. A file is rolled back only while it is still the
// one this install put there: when any is not, nothing is rolled back, only this install's
// own copies go, and the result says which file (empty when all was rolled back).
std::string Undo(int baseFd, const std::vector<TPlanItem>& items,
                 const std::vector<std::vector<std::string>>& madeFolders) {
  if (baseFd < 0) return "the folder cannot be opened";
  std::vector<TItemState> states;
  std::string foreign;
  for (const TPlanItem& item : items) {
    states.push_back(Inspect(baseFd, item));
    const TItemState& s = states.back();
    if (!s.dir.Valid() || s.staged || item.sha256.empty()) continue;
    // Switched (or never staged): only a file still in place as this install made it goes.
    const bool switched = s.leafOurs;
    if (!switched && (s.saved || s.leafThere) && foreign.empty()) foreign = upg::Join(item.place, "/");
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const TPlanItem& item = items[i];
    TItemState& s = states[i];
    if (!s.dir.Valid()) continue;
    const int dir = s.dir.Get();
    const std::string& leaf = item.place.back();
    if (s.staged) {
      ::unlinkat(dir, (leaf + kStaged).c_str(), 0);
      if (s.saved) ::unlinkat(dir, (leaf + kSaved).c_str(), 0);
    } else if (!foreign.empty() || item.sha256.empty()) {
      if (s.saved) ::unlinkat(dir, (leaf + kSaved).c_str(), 0);  // its own copy; the file stays
    } else if (s.leafOurs && s.saved) {
      ::renameat(dir, (leaf + kSaved).c_str(), dir, leaf.c_str());
    } else if (s.leafOurs && !item.existed) {
      ::unlinkat(dir, leaf.c_str(), 0);
    }
    ::fsync(dir);
  }
  if (foreign.empty())
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
      const std::vector<std::string> parent(it->begin(), it->end() - 1);
      upg::TUniqueFd dir = OpenFolderBelow(baseFd, parent);
      if (dir.Valid()) ::unlinkat(dir.Get(), it->back().c_str(), AT_REMOVEDIR);
    }
  return foreign;
}

// The same for a journal of an earlier version, which knows its files by no hash: it acts only
// where its own staged or saved copies still lie. When none of its files has one, another
// installation took their place since (or all was switched): the folder stays as it is.
bool UndoUnhashed(int baseFd, const std::vector<TPlanItem>& items,
                  const std::vector<std::vector<std::string>>& madeFolders) {
  bool anyLeft = false;
  for (const TPlanItem& item : items) {
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
    anyLeft = anyLeft || (dir.Valid() && (Exists(dir.Get(), item.place.back() + kStaged) ||
                                          Exists(dir.Get(), item.place.back() + kSaved)));
  }
  if (!anyLeft) return false;
  for (const TPlanItem& item : items) {
    const std::string& leaf = item.place.back();
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {item.place.begin(), item.place.end() - 1});
    if (!dir.Valid()) continue;
    const bool staged = Exists(dir.Get(), leaf + kStaged);
    const bool saved = Exists(dir.Get(), leaf + kSaved);
    if (staged) {
      ::unlinkat(dir.Get(), (leaf + kStaged).c_str(), 0);
      if (saved) ::unlinkat(dir.Get(), (leaf + kSaved).c_str(), 0);
    } else if (saved) {
      ::renameat(dir.Get(), (leaf + kSaved).c_str(), dir.Get(), leaf.c_str());
    } else if (!item.existed) {
      struct stat st;
      if (Exists(dir.Get(), leaf, &st) && !S_ISDIR(st.st_mode)) ::unlinkat(dir.Get(), leaf.c_str(), 0);
    }
    ::fsync(dir.Get());
  }
  for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
    upg::TUniqueFd dir = OpenFolderBelow(baseFd, {it->begin(), it->end() - 1});
    if (dir.Valid()) ::unlinkat(dir.Get(), it->back().c_str(), AT_REMOVEDIR);
  }
  return true;
}

// A switch that went through: this install's saved old files and staged copies go.
void Finish(int baseFd, const std::vector<TPlanItem>& items) {
  if (baseFd < 0) return;
  for (const TPlanItem& item : items) {
    TItemState s = Inspect(baseFd, item);
    if (!s.dir.Valid()) continue;
    ::unlinkat(s.dir.Get(), (item.place.back() + kSaved).c_str(), 0);
    if (s.staged) ::unlinkat(s.dir.Get(), (item.place.back() + kStaged).c_str(), 0);
  }
}

// The depth of a journal's name in its folder (JournalAt), or -1 when it is none.
int JournalDepth(const std::string& name, const std::string& journalName) {
  if (name == journalName) return 0;
  if (name.size() < journalName.size() + 2 || name.compare(0, journalName.size() + 1, journalName + ".") != 0)
    return -1;
  const std::string digits = name.substr(journalName.size() + 1);
  if (digits.size() > 6 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoi(digits);
}

// The journals among the names of a folder by depth, and those never put in place
// ("<journal>.new").
void SortJournals(const std::vector<std::string>& names, const std::string& journalName,
                  std::map<int, std::string, std::greater<>>& journals, std::vector<std::string>* unfinished) {
  for (const std::string& entry : names) {
    const bool temp = entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".new") == 0;
    const int depth = JournalDepth(temp ? entry.substr(0, entry.size() - 4) : entry, journalName);
    if (depth < 0) continue;
    if (temp) {
      if (unfinished) unfinished->push_back(entry);
    } else {
      journals[depth] = entry;
    }
  }
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

bool AnyJournal(const TInstallFolder& folder) {
  std::map<int, std::string, std::greater<>> journals;
  SortJournals(folder.Names(), kJournalName, journals, nullptr);
  return !journals.empty();
}

// A part of a place below the base folder: a plain name.
bool PlainPart(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
         part.find('\0') == std::string::npos;
}

// An absolute path without "." or ".." parts (a hidden folder such as ".local" is fine).
bool AbsoluteWithoutDots(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  for (const auto& part : upg::SplitString(path.substr(1), '/', false, false))
    if (part == "." || part == "..") return false;
  return true;
}

std::string WithoutSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// An absolute folder without "." or ".." parts, equal to or below one of `folders`, opened
// from that install folder one part at a time without following a link: the folder opened is
// the one the text names inside the install folders, never one that a link inside them leads
// to. No descriptor otherwise.
upg::TUniqueFd OpenInsideInstallFolders(const std::string& base, const std::vector<std::string>& folders) {
  if (!AbsoluteWithoutDots(base)) return upg::TUniqueFd();
  const std::string trimmed = WithoutSlash(base);
  for (std::string root : folders) {
    root = WithoutSlash(root);
    if (!AbsoluteWithoutDots(root)) continue;
    std::string below;
    if (trimmed == root)
      below.clear();
    else if (root == "/")
      below = trimmed.substr(1);
    else if (trimmed.compare(0, root.size() + 1, root + "/") == 0)
      below = trimmed.substr(root.size() + 1);
    else
      continue;
    const upg::TUniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.Valid()) continue;
    upg::TUniqueFd dir = OpenFolderBelow(rootFd.Get(), upg::SplitString(below, '/', true, false));
    if (dir.Valid()) return dir;
  }
  return upg::TUniqueFd();
}

// Reads a journal whole or not at all: its head, its end with the hash of all before it, and
// every line in between in its known form. An empty text when it could be read, else why not.
std::string ParseJournal(const std::string& text, TJournal& journal) {
  const size_t end = text.rfind(std::string("\n") + kJournalEnd);
  if (text.empty()) return "it is empty";
  if (end == std::string::npos || text.back() != '\n') return "it is cut short";
  const std::string body = text.substr(0, end + 1);
  const std::string hash = Sha256Hex(body);
  if (hash.empty()) return "its hash cannot be computed";
  if (text.substr(end + 1) != kJournalEnd + hash + "\n")
    return "its content does not match its hash";
  const auto lines = TextToLines(body);
  if (lines.empty() || (lines[0] != kJournalHead && lines[0] != kJournalHeadV2)) return "it is of another kind";
  journal.version = lines[0] == kJournalHead ? 3 : 2;
  int states = 0, bases = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto words = SplitString(lines[i], ' ', 0, false);
    const std::string what = words.empty() ? std::string() : words[0];
    // An item of version 3: existed, size, hash, then its place.
    const size_t first = what == "item" ? (journal.version == 3 ? 4 : 2) : 1;
    std::vector<std::string> decoded;
    for (size_t k = first; what != "state" && k < words.size(); ++k) {
      std::string part;
      if (!Unhex(words[k], part)) return "line " + std::to_string(i + 1) + " is damaged";
      decoded.push_back(part);
    }
    if (what == "state" && words.size() == 2) {
      journal.state = words[1];
      ++states;
    } else if (what == "base" && decoded.size() == 1) {
      journal.baseDir = decoded[0];
      ++bases;
    } else if (what == "package" && decoded.size() == 1 && journal.version == 3) {
      journal.packageId = decoded[0];
    } else if (what == "folder" && !decoded.empty()) {
      journal.folders.push_back(decoded);
    } else if (what == "item" && words.size() > first && (words[1] == "0" || words[1] == "1")) {
      TPlanItem item{decoded, words[1] == "1", -1, {}};
      if (journal.version == 3) {
        const bool hashed = words[2] != "-" || words[3] != "-";
        if (hashed && (!TryStrToInt64(words[2], item.size) || item.size < 0 || words[3].size() != 64 ||
                       !SameSha256(words[3], words[3])))
          return "line " + std::to_string(i + 1) + " is damaged";
        if (hashed) item.sha256 = words[3];
      }
      journal.items.push_back(std::move(item));
    } else if (what == "postrun" && decoded.size() == 1) {
      journal.postRun.push_back(decoded[0]);
    } else {
      return "line " + std::to_string(i + 1) + " is damaged";
    }
  }
  if (states != 1 || bases != 1 || (journal.state != "staging" && journal.state != "switched"))
    return "its state or base folder is missing";
  return {};
}

// Why a journal's places must not be acted on: a place that leaves its base folder.
std::string UnsafePlaces(const TJournal& journal) {
  auto plain = [](const std::vector<std::string>& place) {
    bool ok = !place.empty();
    for (const auto& part : place) ok = ok && PlainPart(part);
    return ok;
  };
  for (const auto& item : journal.items)
    if (!plain(item.place)) return "it names a place that leaves " + journal.baseDir;
  for (const auto& folder : journal.folders)
    if (!plain(folder)) return "it names a folder that leaves " + journal.baseDir;
  return {};
}

std::string Unusable(const std::string& journal, const std::string& why) {
  return "The installation journal " + journal + " cannot be used (" + why +
         "): nothing was done from it and it was kept. An installation was cut short: its files may be "
         "half-installed, with copies named \"*" +
         kSaved + "\" and \"*" + kStaged + "\" beside them. Nothing is installed until the journal is removed.";
}

// Runs the POSTRUN a switched journal keeps, from the catalogue kept beside it once its
// signature holds under the current key; says what was done.
std::string PendingPostRun(const TInstallFolder* folder, const TJournal& journal, const TRecoveryRules& rules) {
  if (journal.postRun.empty()) return ".";
  std::string catalogue, signature, why;
  std::vector<std::string> commands;
  if (!folder) {
    why = "no signed catalogue was kept with it";
  } else if (journal.packageId.empty()) {
    why = "it names no package";
  } else if (!folder->Read(kCatalogueName, catalogue, why) || !folder->Read(kCatalogueSigName, signature, why)) {
    why = "the catalogue kept with it cannot be read: " + why;
  } else if (!VerifySignature(kCatalogueName, catalogue, signature, rules.publicKey)) {
    why = "the catalogue kept with it is not signed by the maker's key";
  } else if (!rules.postRunOf || !rules.postRunOf(catalogue, journal.packageId, commands)) {
    why = "the catalogue kept with it has no package " + journal.packageId;
  }
  if (!why.empty())
    return "; its POSTRUN was not run (" + why + "): " + upg::Join(journal.postRun, "; ") + ".";
  for (const auto& command : commands) rules.run(command, journal.baseDir);
  return " and its POSTRUN run.";
}

// Acts on one journal, its base folder open as `baseFd` and its install folder's lock held
// (`folder`: none for a journal of an earlier version).
std::string Act(const TJournal& journal, int baseFd, const TInstallFolder* folder, const TRecoveryRules& rules) {
  const std::string where = "The interrupted installation in " + journal.baseDir;
  if (journal.state == "switched") {
    Finish(baseFd, journal.items);
    return where + " was completed" + PendingPostRun(folder, journal, rules);
  }
  if (journal.version == 2) {
    if (!UndoUnhashed(baseFd, journal.items, journal.folders))
      return where + " was not rolled back: none of its files has its copies beside it any more, so another "
                     "installation took their place since; the folder was left as it is.";
    return where + " was rolled back.";
  }
  const std::string foreign = Undo(baseFd, journal.items, journal.folders);
  if (foreign.empty()) return where + " was rolled back.";
  return where + " was not rolled back: " + journal.baseDir + "/" + foreign +
         " is no longer the file it installed (another installation changed it since). The folder was left as "
         "it is; only the installation's own copies were removed.";
}

// The same folder, by device and inode.
bool SameFolder(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A per-user journal of an earlier version: acted on only in a private folder of our own,
// inside the install folders, with the lock of its install folder held.
std::string RecoverUserJournal(const std::string& journalFile, const TRecoveryRules& rules) {
  const std::string folder = ExtractFilePath(journalFile);
  struct stat st;
  if (::lstat(journalFile.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || !PrivateFolder(folder.empty() ? "." : folder))
    return "The installation journal " + journalFile + " is not ours: it was left alone.";
  std::string text;
  ReadFileBytes(journalFile, text);
  TJournal journal;
  std::string why = ParseJournal(text, journal);
  upg::TUniqueFd base;
  if (why.empty()) {
    base = OpenInsideInstallFolders(journal.baseDir, rules.installFolders);
    if (!base.Valid())
      why = "its base folder " + journal.baseDir +
            " is not a folder inside the install folders (a link there is never followed)";
  }
  if (why.empty()) why = UnsafePlaces(journal);
  if (!why.empty()) return Unusable(journalFile, why);
  TInstallFolder install(journal.baseDir, true, std::move(base));
  if (!install.Lock(false)) return "The installation journal " + journalFile + " was left alone: " + install.Why() + ".";
  const std::string done = Act(journal, install.BaseFd(), nullptr, rules);
  ::unlink(journalFile.c_str());
  SyncFolder(folder);
  return done;
}

}  // namespace

void TPackageInstall::RollBack() {
  std::vector<TPlanItem> plan;
  for (const TItem& item : items_) plan.push_back({item.place, item.existed, item.size, item.sha256});
  Undo(folder_.BaseFd(), plan, madeFolders_);
  RemoveJournal();
}

bool RunPackageCommand(const std::string& command, const std::string& baseDir) {
  upg::TStringList args = upg::SplitCommandLine(command);
  for (auto& a : args) a = upg::ReplaceText(a, "{app}", baseDir, true, true);
  if (args.empty() || args[0].empty() || args[0][0] != '/') return false;
  return upg::RunArgsAndWait(args, 10);
}

TJournalLock::TJournalLock(const std::string& journalFile) {
  std::string folder = ExtractFilePath(journalFile);
  if (folder.empty()) folder = ".";
  fd_.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.Valid()) {
    why_ = Errno("cannot open the folder of the installation journal " + folder);
    return;
  }
  int result;
  while ((result = ::flock(fd_.Get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result == 0) return;
  why_ = errno == EWOULDBLOCK ? "another updater is installing now (it holds " + folder + ")"
                              : Errno("cannot lock the folder of the installation journal " + folder);
  fd_.Reset();
}

std::string JournalAt(const std::string& journalFile, int depth) {
  return depth <= 0 ? journalFile : journalFile + "." + std::to_string(depth);
}

std::vector<std::string> JournalsLeft(const std::string& journalFile) {
  std::map<int, std::string, std::greater<>> journals;
  SortJournals(FolderNames(ExtractFilePath(journalFile)), ExtractFileName(journalFile), journals, nullptr);
  std::vector<std::string> left;
  for (const auto& [depth, name] : journals) left.push_back(ExtractFilePath(journalFile) + name);
  return left;
}

std::string RecoverInstallFolder(TInstallFolder& folder, const TRecoveryRules& rules, bool& usable) {
  usable = folder.Held();
  if (!usable) return {};
  std::map<int, std::string, std::greater<>> journals;
  std::vector<std::string> unfinished;
  SortJournals(folder.Names(), kJournalName, journals, &unfinished);
  for (const auto& temp : unfinished) folder.Remove(temp);  // journals never put in place
  std::vector<std::string> notes;
  // The packages needed deepest first, as they would have ended.
  for (const auto& [depth, name] : journals) {
    const std::string shown = folder.Shown(name);
    std::string text, why;
    TJournal journal;
    if (folder.Read(name, text, why)) why = ParseJournal(text, journal);
    if (why.empty() && journal.version != 3) why = "it is of another kind";
    if (why.empty()) {
      // The base folder it names must be the very folder it lies in.
      const upg::TUniqueFd named(::open(journal.baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!named.Valid() || !SameFolder(named.Get(), folder.BaseFd()))
        why = "its base folder " + journal.baseDir + " is not the folder " + folder.BaseDir() + " it lies in";
    }
    if (why.empty()) why = UnsafePlaces(journal);
    if (!why.empty()) {
      notes.push_back(Unusable(shown, why));
      usable = false;
      break;  // the journals above it wait for it
    }
    journal.baseDir = folder.BaseDir();
    notes.push_back(Act(journal, folder.BaseFd(), &folder, rules));
    folder.Remove(name);
  }
  if (usable && !AnyJournal(folder))
    // With the copies a write cut short left of them.
    for (const std::string& name : {std::string(kCatalogueName), std::string(kCatalogueSigName)}) {
      folder.Remove(name);
      folder.Remove(name + ".new");
    }
  return upg::Join(notes, "\n");
}

std::string RecoverInterruptedInstall(const std::string& journalFile, const TRecoveryRules& rules) {
  std::vector<std::string> notes;
  // Per-user journals of earlier versions.
  if (!JournalsLeft(journalFile).empty()) {
    TJournalLock lock(journalFile);
    if (!lock.Held()) {
      notes.push_back("The installation journal " + JournalsLeft(journalFile).front() +
                      " was left alone: " + lock.Why() + ".");
    } else {
      std::map<int, std::string, std::greater<>> journals;
      std::vector<std::string> unfinished;
      const std::string folder = ExtractFilePath(journalFile);
      SortJournals(FolderNames(folder), ExtractFileName(journalFile), journals, &unfinished);
      for (const auto& temp : unfinished) ::unlink((folder + temp).c_str());
      for (const auto& [depth, name] : journals)
        if (std::string note = RecoverUserJournal(folder + name, rules); !note.empty()) notes.push_back(note);
    }
  }
  // The journals of the install folders and of the folders right below them (an
  // application's own folder below the programs root), each folder once.
  std::vector<std::pair<dev_t, ino_t>> seen;
  auto recover = [&](const std::string& baseDir) {
    struct stat st;
    const std::string state = AddBackslash(baseDir) + TInstallFolder::StateFolderName;
    if (::lstat(state.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    TInstallFolder folder(baseDir, false);
    if (!folder.Valid() || std::find(seen.begin(), seen.end(), std::make_pair(folder.BaseStat().st_dev,
                                                                             folder.BaseStat().st_ino)) != seen.end())
      return;
    seen.emplace_back(folder.BaseStat().st_dev, folder.BaseStat().st_ino);
    if (!folder.Lock(false)) {
      if (AnyJournal(folder)) notes.push_back("The installation in " + baseDir + " was left alone: " + folder.Why() + ".");
      return;
    }
    bool usable = true;
    if (std::string note = RecoverInstallFolder(folder, rules, usable); !note.empty()) notes.push_back(note);
  };
  for (const auto& root : rules.installFolders) {
    if (!AbsoluteWithoutDots(root)) continue;
    const std::string folder = WithoutSlash(root);
    recover(folder);
    for (const auto& name : FolderNames(folder)) {
      if (name == "." || name == ".." || name == TInstallFolder::StateFolderName) continue;
      struct stat st;
      const std::string below = AddBackslash(folder) + name;
      if (::lstat(below.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) recover(below);
    }
  }
  return upg::Join(notes, "\n");
}
