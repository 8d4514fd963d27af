/*
 * Turns a short secret into a line of text for a settings file and back, using libsodium's secret
 * box. ProtectText fetches the key through UserKey, draws a nonce, encrypts, and writes prefix,
 * nonce and box as one string; UnprotectText takes these apart in the same order. Only protecting
 * may create the key file, since a new key could not open an older value.
 */
#include "UProtectedText.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AtomicFile.h"
#include "UUtils.h"

namespace {

const std::string kPrefix = "sodium:";

std::string ConfigFolder() {
  // An XDG_CONFIG_HOME that is set but empty counts as not set.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/QUARN Ovrance";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/QUARN Ovrance";
}

// The user's key: read, or made once with a fresh random value. `reason` says why there is
// none.
bool UserKey(std::vector<unsigned char>& key, bool create, std::string* reason = nullptr) {
  auto fail = [&](const std::string& why) {
    if (reason) *reason = why;
    return false;
  };
  // sodium_init may be called again and again: it gives 1 when the library is already started, and
  // only a negative result is a failure.
  if (sodium_init() < 0) return fail("the encryption library cannot be started");
  const std::string path = ProtectedTextKeyFile();
  std::string bytes, readError;
  if (ReadFileBytes(path, bytes, &readError)) {
    if (bytes.size() == crypto_secretbox_KEYBYTES) {
      key.assign(bytes.begin(), bytes.end());
      return true;
    }
    // A key file that is there but holds no key is never replaced: what was protected with it
    // would be lost.
    return fail("the key file " + path +
                (bytes.empty() ? " is empty"
                               : " is damaged (" + std::to_string(bytes.size()) + " bytes instead of " +
                                     std::to_string(crypto_secretbox_KEYBYTES) + ")"));
  }
  // Something has this name though reading it failed, so no new key is made in its place.
  if (struct stat st{}; ::lstat(path.c_str(), &st) == 0)
    return fail("the key file " + path + " cannot be read (" + readError + ")");
  if (!create) return fail("there is no key file " + path);
  // The parent comes first because mkdir makes one level only; its result is not looked at, as a
  // parent that is still missing makes the next mkdir fail.
  const std::string folder = ConfigFolder();
  ::mkdir(ExtractFilePath(folder).c_str(), 0700);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("the folder " + folder + " cannot be made (" + std::strerror(errno) + ")");
  key.resize(crypto_secretbox_KEYBYTES);
  crypto_secretbox_keygen(key.data());
  // With O_EXCL, a key file made by another process since the read above is not overwritten: this
  // call fails, and a later one reads that key.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("the key file " + path + " cannot be made (" + std::strerror(errno) + ")");
  const bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  // Kept at once, because close and unlink may change errno before the message is built.
  const int writeError = errno;
  ::close(fd);
  if (!ok) {
    // Never left holding part of a key.
    ::unlink(path.c_str());
    return fail("the key file " + path + " cannot be written (" + std::strerror(writeError) + ")");
  }
  return true;
}

std::string Hex(const unsigned char* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += ByteToHex(bytes[i]);
  return out;
}

}  // namespace

std::string ProtectedTextKeyFile() { return ConfigFolder() + "/secret.key"; }

bool IsProtectedText(const std::string& stored) { return stored.rfind(kPrefix, 0) == 0; }

bool ProtectText(const std::string& plain, std::string& stored, std::string& reason) {
  stored.clear();
  if (plain.empty()) return true;
  std::vector<unsigned char> key;
  if (!UserKey(key, true, &reason)) return false;
  // A nonce must not repeat under one key. As it is drawn afresh, the same text gives a different
  // stored value each time, so stored values cannot be compared to see whether a secret changed.
  unsigned char nonce[crypto_secretbox_NONCEBYTES];
  randombytes_buf(nonce, sizeof nonce);
  // The box is the text plus a 16-byte authentication tag: a text of 6 bytes gives 22, and 46 with
  // the 24-byte nonce in front, before the hexadecimal form.
  std::vector<unsigned char> box(plain.size() + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.data());
  sodium_memzero(key.data(), key.size());
  stored = kPrefix + Hex(nonce, sizeof nonce) + Hex(box.data(), box.size());
  return true;
}

// An empty result stands for an empty text and for a failure alike; a caller that must tell them
// apart uses the form with `reason`.
std::string ProtectText(const std::string& plain) {
  std::string stored, reason;
  return ProtectText(plain, stored, reason) ? stored : std::string();
}

bool UnprotectText(const std::string& stored, std::string& plain) {
  if (!IsProtectedText(stored)) return false;
  std::vector<unsigned char> bytes;
  if (!HexTextToBytes(stored.substr(kPrefix.size()), bytes)) return false;
  // Keeps the unsigned subtraction below from wrapping round; exactly 40 bytes is the least
  // accepted and leaves room for an empty text.
  if (bytes.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return false;
  std::vector<unsigned char> key;
  if (!UserKey(key, false)) return false;
  std::string out(bytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // The tag is checked here: another key or a single changed byte gives a non-zero result, and
  // `plain` is then left as it was.
  const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                            bytes.data() + crypto_secretbox_NONCEBYTES,
                                            bytes.size() - crypto_secretbox_NONCEBYTES, bytes.data(), key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return false;
  plain = std::move(out);
  return true;
}
