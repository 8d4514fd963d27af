#include "USignature.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <vector>

#include "AtomicFile.h"
#include "UUtils.h"

bool ValidPublicKeyText(const std::string& publicKeyHex) {
  std::vector<unsigned char> key;
  return publicKeyHex.size() == 2 * crypto_sign_PUBLICKEYBYTES && HexTextToBytes(publicKeyHex, key);
}

bool VerifyFileSignature(const std::string& fileName, const std::string& signatureFile,
                         const std::string& publicKeyHex) {
  if (sodium_init() < 0) return false;
  std::vector<unsigned char> key;
  if (publicKeyHex.size() != 2 * crypto_sign_PUBLICKEYBYTES || !HexTextToBytes(publicKeyHex, key)) return false;
  std::string content, signature;
  if (!ReadFileBytes(fileName, content) || !ReadFileBytes(signatureFile, signature)) return false;
  if (signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                                     key.data()) == 0;
}

bool SignFile(const std::string& fileName, const std::string& secretKeyFile, const std::string& signatureFile,
              std::string* error) {
  if (sodium_init() < 0) return false;
  std::string secret, content;
  if (!ReadFileBytes(secretKeyFile, secret, error) || secret.size() != crypto_sign_SECRETKEYBYTES) {
    if (error && error->empty()) *error = "not a secret key file: " + secretKeyFile;
    return false;
  }
  if (!ReadFileBytes(fileName, content, error)) return false;
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                       reinterpret_cast<const unsigned char*>(secret.data()));
  sodium_memzero(secret.data(), secret.size());
  return WriteFileAtomic(signatureFile, std::string(reinterpret_cast<char*>(signature), sizeof signature), error);
}

bool MakeKeyPair(const std::string& secretKeyFile, std::string& publicKeyHex, std::string* error) {
  if (sodium_init() < 0) return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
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
