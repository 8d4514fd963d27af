// Named locks between processes of one user, in place of named mutexes: an flock on
// $XDG_RUNTIME_DIR/quarn/<name>.lock (else a private 0700 folder under /tmp, else when another
// user took that name first a private folder in the user's cache), released by the system
// when the holder ends, even when it is killed.
#pragma once

#include <string>

class TNamedLock {
 public:
  explicit TNamedLock(std::string name);
  ~TNamedLock();
  TNamedLock(const TNamedLock&) = delete;
  TNamedLock& operator=(const TNamedLock&) = delete;

  // Takes the lock without waiting; false when another process holds it (or the lock file
  // cannot be made: `Error()` then says why).
  bool TryAcquire();
  void Release();
  bool Held() const { return fd_ >= 0; }
  const std::string& Name() const { return name_; }
  const std::string& Error() const { return error_; }

  // The folder of the lock files, made private to the user when missing. Every process of
  // the user comes to the same one.
  static std::string LockFolder();
  // What choosing it had to say: a usual folder that was passed over because another user
  // holds it or it is not private (empty when none was).
  static std::string LockFolderNotice();
  // The choice for given places: the runtime folder (may be empty), the folder under which
  // "quarn-<uid>" is made (/tmp) and the user's cache folder.
  static std::string ChooseLockFolder(const std::string& runtimeDir, const std::string& tmpRoot,
                                      const std::string& cacheDir, std::string* notice = nullptr);
  // The lock file of a name; names are reduced to letters, digits, "-", "_" and ".".
  static std::string LockPath(const std::string& name);

 private:
  std::string name_;
  std::string error_;
  int fd_ = -1;
};
