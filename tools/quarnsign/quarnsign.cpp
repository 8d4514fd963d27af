// Signs the files that the update servers offer ("setupupg.exe", "softupg.txt", the package
// cabinets): "<file>.sig" receives the Ed25519 signature of the whole file.
//   quarnsign keygen <secret-key-file>        makes a key pair, prints the public key (hex)
//   quarnsign sign <secret-key-file> <file>...  writes <file>.sig for every file
#include <cstdio>
#include <cstring>
#include <string>

#include "USignature.h"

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
  if (argc >= 4 && std::strcmp(argv[1], "sign") == 0) {
    int failed = 0;
    for (int i = 3; i < argc; ++i) {
      std::string error;
      if (!SignFile(argv[i], argv[2], std::string(argv[i]) + ".sig", &error)) {
        std::fprintf(stderr, "quarnsign: %s: %s\n", argv[i], error.c_str());
        failed = 1;
      }
    }
    return failed;
  }
  std::fprintf(stderr, "usage: quarnsign keygen <secret-key-file>\n       quarnsign sign <secret-key-file> <file>...\n");
  return 2;
}
