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
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

}  // namespace

TNamedLock::TNamedLock(std::string name) : name_(std::move(name)) {}

TNamedLock::~TNamedLock() { Release(); }

std::string TNamedLock::LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    const std::string folder = std::string(runtime) + "/quarn";
    if (PrivateFolder(folder)) return folder;
  }
  const std::string folder = "/tmp/quarn-" + std::to_string(::getuid());
  return PrivateFolder(folder) ? folder : std::string();
}

std::string TNamedLock::LockPath(const std::string& name) {
  std::string safe;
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
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) error_ = std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void TNamedLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}
