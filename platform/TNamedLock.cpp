/*
 * Works out a lock file's path from the lock's name and the environment, then takes an flock on
 * it. The folder is chosen anew for each attempt, so two processes shut each other out only when
 * both arrive at the same folder. The open descriptor is the lock: TryAcquire keeps it in fd_, and
 * Release, also run by the destructor, closes it.
 */
#include "TNamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A folder of our own: made 0700 when missing; an existing one must be a real folder of
// this user that nobody else may write.
bool PrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat, not stat: a symbolic link in this place is seen as a link and fails the folder test.
  if (::lstat(path.c_str(), &st) != 0) return false;
  // 022 covers the write bits of group and others: 0755 passes, 0775 leaves 020 and is refused.
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string ChooseFromEnvironment(std::string* notice) {
  std::string cache = EnvText("XDG_CACHE_HOME");
  if (cache.empty() && !EnvText("HOME").empty()) cache = EnvText("HOME") + "/.cache";
  return TNamedLock::ChooseLockFolder(EnvText("XDG_RUNTIME_DIR"), "/tmp", cache, notice);
}

}  // namespace

TNamedLock::TNamedLock(std::string name) : name_(std::move(name)) {}

TNamedLock::~TNamedLock() { Release(); }

std::string TNamedLock::ChooseLockFolder(const std::string& runtimeDir, const std::string& tmpRoot,
                                         const std::string& cacheDir, std::string* notice) {
  if (notice) notice->clear();
  if (!runtimeDir.empty()) {
    const std::string folder = runtimeDir + "/quarn";
    if (PrivateFolder(folder)) return folder;
  }
  const std::string shared = tmpRoot + "/quarn-" + std::to_string(::getuid());
  if (PrivateFolder(shared)) return shared;
  // Anybody may make that name first under /tmp: then a folder of the user's own, which
  // nobody else can take, serves instead (the same for every process of the user).
  if (cacheDir.empty()) return {};
  const std::string folder = cacheDir + "/QUARN Ovrance/locks";
  // mkdir makes one level at a time, so both parents must exist before PrivateFolder makes
  // "locks".
  for (const std::string& f : {cacheDir, cacheDir + "/QUARN Ovrance"})
    if (::mkdir(f.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!PrivateFolder(folder)) return {};
  if (notice)
    *notice = "The lock folder " + shared + " belongs to another user or is not private: " + folder +
              " is used instead.";
  return folder;
}

std::string TNamedLock::LockFolder() {
  return ChooseFromEnvironment(nullptr);
}

std::string TNamedLock::LockFolderNotice() {
  std::string notice;
  ChooseFromEnvironment(&notice);
  return notice;
}

std::string TNamedLock::LockPath(const std::string& name) {
  std::string safe;
  // Different names can meet in one file: "a/b" and "a_b" both give "a_b.lock" and so share a
  // lock.
  for (const unsigned char c : name) safe += (std::isalnum(c) || c == '-' || c == '_' || c == '.') ? char(c) : '_';
  if (safe.empty() || safe[0] == '.') safe.insert(0, "_");
  const std::string folder = LockFolder();
  return folder.empty() ? std::string() : folder + "/" + safe + ".lock";
}

bool TNamedLock::TryAcquire() {
  if (fd_ >= 0) return true;
  error_.clear();
  const std::string path = LockPath(name_);
  if (path.empty()) {
    error_ = "no private folder for the lock files";
    return false;
  }
  // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock on
  // after this process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means that the lock is held elsewhere; error_ stays empty, which tells this case
    // from a real failure.
    if (errno != EWOULDBLOCK) error_ = std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

// The file itself stays: if it were removed, one process could hold the old file while another
// locks a new one of the same name.
void TNamedLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}
