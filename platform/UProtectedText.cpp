#include "UProtectedText.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "AtomicFile.h"
#include "UUtils.h"

namespace {

const std::string kPrefix = "sodium:";

std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/QUARN Ovrance";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/QUARN Ovrance";
}

// The user's key: read, or made once with a fresh random value.
bool UserKey(std::vector<unsigned char>& key, bool create) {
  if (sodium_init() < 0) return false;
  const std::string path = ProtectedTextKeyFile();
  std::string bytes;
  if (ReadFileBytes(path, bytes) && bytes.size() == crypto_secretbox_KEYBYTES) {
    key.assign(bytes.begin(), bytes.end());
    return true;
  }
  if (!create) return false;
  const std::string folder = ConfigFolder();
  ::mkdir(ExtractFilePath(folder).c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  key.resize(crypto_secretbox_KEYBYTES);
  crypto_secretbox_keygen(key.data());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  ::close(fd);
  return ok;
}

std::string Hex(const unsigned char* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += ByteToHex(bytes[i]);
  return out;
}

}  // namespace

std::string ProtectedTextKeyFile() { return ConfigFolder() + "/secret.key"; }

bool IsProtectedText(const std::string& stored) { return stored.rfind(kPrefix, 0) == 0; }

std::string ProtectText(const std::string& plain) {
  if (plain.empty()) return std::string();
  std::vector<unsigned char> key;
  if (!UserKey(key, true)) return std::string();
  unsigned char nonce[crypto_secretbox_NONCEBYTES];
  randombytes_buf(nonce, sizeof nonce);
  std::vector<unsigned char> box(plain.size() + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.data());
  sodium_memzero(key.data(), key.size());
  return kPrefix + Hex(nonce, sizeof nonce) + Hex(box.data(), box.size());
}

bool UnprotectText(const std::string& stored, std::string& plain) {
  if (!IsProtectedText(stored)) return false;
  std::vector<unsigned char> bytes;
  if (!HexTextToBytes(stored.substr(kPrefix.size()), bytes)) return false;
  if (bytes.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return false;
  std::vector<unsigned char> key;
  if (!UserKey(key, false)) return false;
  std::string out(bytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                            bytes.data() + crypto_secretbox_NONCEBYTES,
                                            bytes.size() - crypto_secretbox_NONCEBYTES, bytes.data(), key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return false;
  plain = std::move(out);
  return true;
}
