// Authenticity of what the updater downloads: "<name>.sig" holds the 64-byte Ed25519 signature
// (libsodium's detached form) of the whole file, checked with the maker's public key given
// as 64 hexadecimal digits.
#pragma once

#include <string>

// False for a key text that is not 64 hexadecimal digits.
bool ValidPublicKeyText(const std::string& publicKeyHex);
// True only when the signature file holds a valid signature of the file's whole content.
bool VerifyFileSignature(const std::string& fileName, const std::string& signatureFile,
                         const std::string& publicKeyHex);
// Signs the file's content with a 64-byte secret key file and writes the signature file.
bool SignFile(const std::string& fileName, const std::string& secretKeyFile, const std::string& signatureFile,
              std::string* error = nullptr);
// Makes a key pair: the secret key file (0600) and the public key as hexadecimal digits.
bool MakeKeyPair(const std::string& secretKeyFile, std::string& publicKeyHex, std::string* error = nullptr);
