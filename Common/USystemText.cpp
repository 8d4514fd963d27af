#include "USystemText.h"

#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <vector>

std::string UserNameOf(uid_t uid) {
  // A user database entry can be long (many groups, a long home path): the buffer grows.
  std::vector<char> buffer(4096);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    const int result = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (result == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (result != 0 || !found || !found->pw_name) return {};
    return found->pw_name;
  }
}

std::string ErrnoText(const std::string& what) {
  const int error = errno;
  return what + ": " + std::strerror(error);
}
