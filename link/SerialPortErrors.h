// Why a serial device cannot be opened, in words an operator can act on; shared by the
// serial-port backends.
#pragma once

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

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
