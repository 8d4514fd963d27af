/*
 * Checks, makes and hashes what is downloaded, with libsodium's Ed25519 and SHA-256. Signing and
 * both ways of verifying build the same message, MessagePrefix followed by the content, so a
 * change to the prefix invalidates existing signatures. VerifySignature joins that message in
 * memory, while VerifyOpenFile lays it out by mapping the file behind the prefix. The hash
 * functions share HashHex, whose lower-case digits SameSha256 relies on. Public entry points that
 * use libsodium run sodium_init first, directly or through PublicKey, and report failure when it
 * fails.
 */
#include "USignature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "AtomicFile.h"
#include "UUtils.h"

namespace {

std::string MessagePrefix(const std::string& name) {
  return std::string(SignatureDomain) + "\n" + name + "\n";
}

// sodium_init gives 1 when the library is already running, so repeated calls pass here; only a
// negative result is a failure.
bool PublicKey(const std::string& publicKeyHex, std::vector<unsigned char>& key) {
  return sodium_init() >= 0 && publicKeyHex.size() == 2 * crypto_sign_PUBLICKEYBYTES &&
         HexTextToBytes(publicKeyHex, key);
}

// A line feed ends the name in the message, so none may occur inside it: name "a\nb" with content
// "c" would give the same bytes as name "a" with content "b\nc".
bool UsableName(const std::string& name) {
  return !name.empty() && name.size() <= MaxSignedNameLength && name.find('\n') == std::string::npos;
}

// The length test must come first, because libsodium reads 64 signature bytes from the pointer
// whatever the view's size.
bool VerifyMessage(const unsigned char* message, size_t size, std::string_view signature,
                   const std::vector<unsigned char>& key) {
  return signature.size() == crypto_sign_BYTES &&
         crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()), message, size,
                                     key.data()) == 0;
}

}  // namespace

bool ValidPublicKeyText(const std::string& publicKeyHex) {
  std::vector<unsigned char> key;
  return PublicKey(publicKeyHex, key);
}

bool VerifySignature(const std::string& name, std::string_view content, std::string_view signature,
                     const std::string& publicKeyHex) {
  std::vector<unsigned char> key;
  if (!UsableName(name) || !PublicKey(publicKeyHex, key)) return false;
  const std::string message = MessagePrefix(name) + std::string(content);
  return VerifyMessage(reinterpret_cast<const unsigned char*>(message.data()), message.size(), signature,
                       key);
}

bool VerifyOpenFile(int fd, const std::string& name, std::string_view signature,
                    const std::string& publicKeyHex) {
  std::vector<unsigned char> key;
  if (!UsableName(name) || !PublicKey(publicKeyHex, key) || signature.size() != crypto_sign_BYTES)
    return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // mmap refuses a length of zero, so an empty file is checked as empty content in memory.
  if (st.st_size == 0) return VerifySignature(name, {}, signature, publicKeyHex);
  // The message is the prefix followed by the file: the prefix goes at the end of one page
  // of our own and the file is mapped right after it, so the check reads the file where it
  // lies and needs no copy of it.
  const std::string prefix = MessagePrefix(name);
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t size = static_cast<size_t>(st.st_size);
  // The longest prefix is 15 + 1 + 255 + 1 = 272 bytes. The second test keeps page + size from
  // wrapping around.
  if (prefix.size() > page || size > SIZE_MAX - page) return false;
  // Reserves the whole range first, so that MAP_FIXED below replaces only pages of this region and
  // no other mapping of the process.
  void* region = ::mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return false;
  auto* base = static_cast<unsigned char*>(region);
  bool ok = ::mmap(base + page, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) != MAP_FAILED;
  if (ok) {
    // Ends the prefix exactly where the file begins. For "inetupg.txt" it is 28 bytes, so with a
    // 4096-byte page it starts at 4068 and the message runs on unbroken into the file at 4096.
    std::memcpy(base + page - prefix.size(), prefix.data(), prefix.size());
    ok = VerifyMessage(base + page - prefix.size(), prefix.size() + size, signature, key);
  }
  ::munmap(region, page + size);
  return ok;
}

namespace {
std::string HashHex(const unsigned char (&hash)[crypto_hash_sha256_BYTES]) {
  std::string hex;
  for (const unsigned char b : hash) hex += LowerCase(ByteToHex(b));
  return hex;
}
}  // namespace

std::string Sha256OfOpenFile(int fd) {
  if (sodium_init() < 0) return {};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(1 << 20);
  off_t at = 0;
  while (true) {
    // Reading at an explicit offset starts at byte 0 wherever the descriptor stands and leaves its
    // position unchanged. A short read only advances `at` by what came.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    at += n;
  }
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, hash);
  return HashHex(hash);
}

// TSha256 keeps the state in a plain 512-byte array, which spares its header the libsodium
// include; a larger state stops the build here.
static_assert(sizeof(crypto_hash_sha256_state) <= 512);

TSha256::TSha256() {
  ok_ = sodium_init() >= 0;
  if (ok_) crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

void TSha256::Update(const void* data, size_t size) {
  if (ok_)
    crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_),
                              static_cast<const unsigned char*>(data), size);
}

std::string TSha256::Hex() {
  if (!ok_) return {};
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), hash);
  // The state is used up by the final step, so a later Update is ignored and a second Hex gives an
  // empty text.
  ok_ = false;
  return HashHex(hash);
}

std::string Sha256Hex(std::string_view text) {
  if (sodium_init() < 0) return {};
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return HashHex(hash);
}

// Only `expected` is lowered, so `actual` must already be lower-case. The empty text of a failed
// hash is refused by its length.
bool SameSha256(const std::string& expected, const std::string& actual) {
  if (expected.size() != 2 * crypto_hash_sha256_BYTES || actual.size() != expected.size()) return false;
  for (const unsigned char c : expected)
    if (!std::isxdigit(c)) return false;
  return LowerCase(expected) == actual;
}

bool SignFile(const std::string& fileName, const std::string& name, const std::string& secretKeyFile,
              const std::string& signatureFile, std::string* error) {
  if (sodium_init() < 0) return false;
  if (!UsableName(name)) {
    if (error) *error = "not a name a file can be signed under: " + name;
    return false;
  }
  std::string secret, content;
  if (!ReadFileBytes(secretKeyFile, secret, error) || secret.size() != crypto_sign_SECRETKEYBYTES) {
    if (error && error->empty()) *error = "not a secret key file: " + secretKeyFile;
    return false;
  }
  if (!ReadFileBytes(fileName, content, error)) return false;
  const std::string message = MessagePrefix(name) + content;
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), reinterpret_cast<const unsigned char*>(secret.data()));
  sodium_memzero(secret.data(), secret.size());
  return WriteFileAtomic(signatureFile, std::string(reinterpret_cast<char*>(signature), sizeof signature), error);
}

bool MakeKeyPair(const std::string& secretKeyFile, std::string& publicKeyHex, std::string* error) {
  if (sodium_init() < 0) return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // O_EXCL makes an existing file an error, so a key already there is not overwritten, and the
  // mode applies from the moment of creation.
  const int fd = ::open(secretKeyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = "cannot create " + secretKeyFile;
    return false;
  }
  const bool ok = ::write(fd, sk, sizeof sk) == static_cast<ssize_t>(sizeof sk);
  ::close(fd);
  sodium_memzero(sk, sizeof sk);
  publicKeyHex.clear();
  for (unsigned char b : pk) publicKeyHex += ByteToHex(b);
  return ok;
}
