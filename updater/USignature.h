// Authenticity of what the updater downloads. "<name>.sig" holds the raw 64-byte Ed25519
// signature of the bytes "quarnupg-sig-v1" LF <name> LF <content>, <name> being the file's
// own name as it is requested ("inetupg.txt", "softupg.txt", "setupupg.exe", "<ID>.cab"):
// a signed file served under another name never verifies. The maker's public key is given
// as 64 hexadecimal digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t SignatureSize = 64;
// The first line of every signed message: a signature made for anything else never fits.
constexpr std::string_view SignatureDomain = "quarnupg-sig-v1";
// Longest name a signature may be made for (the names of the servers' files are short).
constexpr size_t MaxSignedNameLength = 255;

// False for a key text that is not 64 hexadecimal digits.
bool ValidPublicKeyText(const std::string& publicKeyHex);
// True only when `signature` is a valid signature of `content` under `name`.
bool VerifySignature(const std::string& name, std::string_view content, std::string_view signature,
                     const std::string& publicKeyHex);
// The same for the whole content of an open file, read in place (mapped, never copied into
// memory of our own): what is checked is what the descriptor holds.
bool VerifyOpenFile(int fd, const std::string& name, std::string_view signature,
                    const std::string& publicKeyHex);
// The SHA-256 of the whole content of an open file, read from its start, as 64 lower-case
// hexadecimal digits (the catalogue's CabSha256); empty when it cannot be read.
std::string Sha256OfOpenFile(int fd);
// The SHA-256 of a text, the same way; empty when the library cannot start.
std::string Sha256Hex(std::string_view text);
// The SHA-256 of bytes given piece by piece (a file as it is copied), the same way.
class TSha256 {
 public:
  TSha256();
  void Update(const void* data, size_t size);
  // Empty when the library could not start.
  std::string Hex();

 private:
  alignas(64) unsigned char state_[512];
  bool ok_ = false;
};
// Whether a text is 64 hexadecimal digits naming that hash (letters in either case).
bool SameSha256(const std::string& expected, const std::string& actual);
// Signs the content of `fileName` under `name` with a 64-byte secret key file and writes the
// signature file.
bool SignFile(const std::string& fileName, const std::string& name, const std::string& secretKeyFile,
              const std::string& signatureFile, std::string* error = nullptr);
// Makes a key pair: the secret key file (0600) and the public key as hexadecimal digits.
bool MakeKeyPair(const std::string& secretKeyFile, std::string& publicKeyHex, std::string* error = nullptr);
