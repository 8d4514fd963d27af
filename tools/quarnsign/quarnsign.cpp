// Signs the files that the update servers offer ("inetupg.txt", "softupg.txt",
// "setupupg.exe", the package cabinets): "<file>.sig" receives the Ed25519 signature of the
// file's content bound to the name the updater asks the server for.
//   quarnsign keygen SECRET-KEY-FILE            makes a key pair, prints the public key (hex)
//   quarnsign sign SECRET-KEY-FILE FILE [NAME]  writes FILE.sig; NAME defaults to FILE's base name
//   quarnsign verify PUBLIC-KEY FILE [NAME]     checks FILE against FILE.sig
//   quarnsign hash FILE                         prints the SHA-256 of FILE (a cabinet's CabSha256,
//                                               the installer's SetupSha256)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "AtomicFile.h"
#include "USignature.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: quarnsign keygen SECRET-KEY-FILE\n"
               "       quarnsign sign SECRET-KEY-FILE FILE [NAME]\n"
               "       quarnsign verify PUBLIC-KEY FILE [NAME]\n"
               "       quarnsign hash FILE\n"
               "NAME is the name the updater requests the file under (default: FILE's base name).\n"
               "hash prints what a catalogue gives as CabSha256 (a cabinet) or SetupSha256 (setupupg.exe).\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "keygen") == 0) {
    std::string publicKey, error;
    if (!MakeKeyPair(argv[2], publicKey, &error)) {
      std::fprintf(stderr, "quarnsign: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", publicKey.c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "hash") == 0) {
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    const std::string hash = fd >= 0 ? Sha256OfOpenFile(fd) : std::string();
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (hash.empty()) {
      std::fprintf(stderr, "quarnsign: %s: %s\n", argv[2], std::strerror(error));
      return 1;
    }
    std::printf("%s\n", hash.c_str());
    return 0;
  }
  if ((argc == 4 || argc == 5) &&
      (std::strcmp(argv[1], "sign") == 0 || std::strcmp(argv[1], "verify") == 0)) {
    const std::string file = argv[3];
    const std::string name = argc == 5 ? std::string(argv[4]) : ExtractFileName(file);
    std::string error;
    if (std::strcmp(argv[1], "sign") == 0) {
      if (!SignFile(file, name, argv[2], file + ".sig", &error)) {
        std::fprintf(stderr, "quarnsign: %s: %s\n", file.c_str(), error.c_str());
        return 1;
      }
      return 0;
    }
    std::string content, signature;
    if (!ValidPublicKeyText(argv[2])) {
      std::fprintf(stderr, "quarnsign: the public key must be 64 hexadecimal digits\n");
      return 2;
    }
    if (!ReadFileBytes(file, content, &error) || !ReadFileBytes(file + ".sig", signature, &error)) {
      std::fprintf(stderr, "quarnsign: %s\n", error.c_str());
      return 1;
    }
    const bool ok = VerifySignature(name, content, signature, argv[2]);
    std::printf("%s: %s as \"%s\"\n", file.c_str(), ok ? "signature valid" : "SIGNATURE NOT VALID",
                name.c_str());
    return ok ? 0 : 1;
  }
  return Usage();
}
