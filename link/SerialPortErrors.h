// Why a serial device cannot be opened, in words an operator can act on; shared by the
// serial-port backends.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "USystemText.h"

// The text for an errno value met while opening `devicePath`. On Linux a permission error is
// the usual cause: the device belongs to a group ("dialout") that the user is not part of.
inline std::string SerialOpenErrorText(int errorNumber, const std::string& devicePath) {
  switch (errorNumber) {
    case EACCES:
    case EPERM: {
      std::string text = "permission denied on " + devicePath;
      struct stat info {};
      if (::stat(devicePath.c_str(), &info) == 0) {
        struct group entry {};
        struct group* found = nullptr;
        char buffer[4096];
        if (::getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found &&
            found->gr_name && info.st_gid != 0)
          return text + " (add the user to the group \"" + found->gr_name + "\" and log in again)";
      }
      return text;
    }
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return devicePath + " does not exist";
    case EBUSY:
      return devicePath + " is in use by another program";
    case ENOTTY:
      return devicePath + " is not a serial device";
    default: {
      const char* description = ::strerrordesc_np(errorNumber);
      return devicePath + ": " + (description ? description : "error " + std::to_string(errorNumber));
    }
  }
}

// What the lock file of a serial port ("LCK..<port>" in the system's lock folder) tells the
// operator when it keeps the port closed and will not go by itself: it was left by another
// user, or names a process that no longer runs. Empty when there is no such file, or when it
// is the user's own and its process runs (another program of the user has the port; the memo
// says it is in use). The file is only read, never removed: another user's lock is his.
inline std::string SerialLockNotice(const std::string& devicePath, const std::string& lockFile) {
  const int fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (::lstat(lockFile.c_str(), &info) != 0) {
    if (fd >= 0) ::close(fd);
    return "";
  }
  const bool mine = info.st_uid == ::geteuid();
  std::string owner = "uid " + std::to_string(info.st_uid);
  if (const std::string name = UserNameOf(info.st_uid); !name.empty()) owner = name + " (" + owner + ")";
  const std::string whose = mine ? "this user, " + owner + "," : "another user, " + owner + ",";
  const std::string end = ". No download can start until that file is gone" +
                          std::string(mine ? "." : "; it is not this user's to remove.");
  if (!S_ISREG(info.st_mode)) {
    // A link or a folder in the lock file's place keeps the port closed all the same.
    if (fd >= 0) ::close(fd);
    return "The serial port " + devicePath + " cannot be opened: its lock file " + lockFile + " belongs to " +
           whose + " and is a " +
           (S_ISLNK(info.st_mode)   ? "link"
            : S_ISDIR(info.st_mode) ? "folder"
                                    : "special file") +
           ", no lock file" + end;
  }
  char buffer[64] = {};
  const ssize_t n = fd >= 0 ? ::read(fd, buffer, sizeof buffer - 1) : -1;
  if (fd >= 0) ::close(fd);
  // The process id: decimal digits, as the lock files of the serial tools write it, after
  // blanks; a file of four bytes holds it in binary, as the oldest ones did.
  long pid = 0;
  if (n == 4 && (buffer[0] < '0' || buffer[0] > '9') && buffer[0] != ' ') {
    int32_t binary = 0;
    std::memcpy(&binary, buffer, sizeof binary);
    pid = binary;
  } else if (n > 0) {
    const char* p = buffer;
    while (*p == ' ' || *p == '\t') ++p;
    for (; *p >= '0' && *p <= '9' && pid < 1000000000; ++p) pid = pid * 10 + (*p - '0');
  }
  const bool runs = pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
  if (mine && runs) return "";
  std::string process;
  if (pid <= 0)
    process = "names no process";
  else
    process =
        "names process " + std::to_string(pid) + (runs ? ", which still runs" : ", which no longer runs");
  return "The serial port " + devicePath + " cannot be opened: its lock file " + lockFile + " belongs to " +
         whose + " and " + process + end;
}
