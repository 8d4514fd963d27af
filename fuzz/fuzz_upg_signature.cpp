// The signature check of the updater's downloads. The input gives a name and a content,
// signed here with a fixed key; then one thing is changed as the first byte says (a bit of
// the content, of the signature or of the name, or a signature taken from the input). The
// invariant: only the unchanged file under its own name verifies, in memory and through an
// open file alike.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>

#include "AtomicFile.h"
#include "FuzzSupport.h"
#include "USignature.h"
#include "UUpgUtils.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TKeys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::string publicHex;
  TKeys() {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES] = {7};
    crypto_sign_seed_keypair(pk, sk, seed);
    static const char hex[] = "0123456789abcdef";
    for (unsigned char b : pk) publicHex += std::string{hex[b >> 4], hex[b & 15]};
  }
};

std::string Sign(const TKeys& keys, const std::string& name, const std::string& content) {
  const std::string message = std::string(SignatureDomain) + "\n" + name + "\n" + content;
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       keys.sk);
  return std::string(reinterpret_cast<char*>(sig), sizeof sig);
}

// Both checks agree, and the answer is theirs.
bool Verified(const TKeys& keys, const std::string& name, const std::string& content,
              const std::string& signature) {
  const bool inMemory = VerifySignature(name, content, signature, keys.publicHex);
  const std::string path = fuzz::WriteScratch("signed", content);
  upg::TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  Check(VerifyOpenFile(fd.Get(), name, signature, keys.publicHex) == inMemory);
  return inMemory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TKeys keys;
  if (size < 3) return 0;
  const unsigned mode = data[0];
  const size_t nameLength = std::min<size_t>(data[1], size - 2);
  const std::string name(reinterpret_cast<const char*>(data + 2), nameLength);
  const std::string content(reinterpret_cast<const char*>(data + 2 + nameLength), size - 2 - nameLength);
  const bool usable =
      !name.empty() && name.size() <= MaxSignedNameLength && name.find('\n') == std::string::npos;
  const std::string signature = Sign(keys, name, content);
  const size_t at = mode >> 2;
  switch (mode % 4) {
    case 0:  // unchanged: verifies exactly when the name is one a file can be signed under
      Check(Verified(keys, name, content, signature) == usable);
      break;
    case 1: {  // one bit of the content, or one byte more
      std::string changed = content;
      if (changed.empty())
        changed = "x";
      else
        changed[at % changed.size()] ^= static_cast<char>(1 << (at % 8));
      Check(!Verified(keys, name, changed, signature));
      break;
    }
    case 2: {  // one bit of the signature, or a signature cut short
      std::string changed = signature;
      if (at < 64)
        changed[at] ^= static_cast<char>(1 << (mode % 8));
      else
        changed.resize(at % 64);
      Check(!Verified(keys, name, content, changed));
      break;
    }
    default: {  // another name, or the input's own bytes as the signature
      Check(!Verified(keys, name + std::string(1, static_cast<char>(at)), content, signature) || !usable);
      if (content.size() >= 64) Check(!Verified(keys, name, content.substr(64), content.substr(0, 64)));
      break;
    }
  }
  return 0;
}
