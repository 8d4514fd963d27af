#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "TestSupport.h"
#include "USignature.h"
#include "UUpgUtils.h"
#include "UUtils.h"

namespace {

// The signed message, spelled out here as the servers' tools must make it.
std::string Message(const std::string& name, const std::string& content) {
  return "quarnupg-sig-v1\n" + name + "\n" + content;
}

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(MakeKeyPair(dir / "secret.key", publicKey));
    secret = ReadFile(dir / "secret.key");
  }
  // A signature made with libsodium alone over the message of the format.
  std::string Sign(const std::string& name, const std::string& content) const {
    const std::string message = Message(name, content);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret.data()));
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
  // Both checks: in memory, and through an open file.
  bool Verified(const std::string& name, const std::string& content, const std::string& signature) {
    WriteFile(dir / "file", content);
    upg::TUniqueFd fd(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    const bool inMemory = VerifySignature(name, content, signature, publicKey);
    EXPECT_EQ(VerifyOpenFile(fd.Get(), name, signature, publicKey), inMemory) << name;
    return inMemory;
  }
  TTempDir dir;
  std::string publicKey, secret;
};

TEST_F(SignatureTest, ASignatureHoldsOnlyForItsNameAndItsBytes) {
  const std::string cab = std::string("MSCF\0\0\0\0 cabinet bytes", 22) + std::string(5000, 'x');
  const std::string good = Sign("TRELMO.cab", cab);
  std::string flipped = good;
  flipped[10] ^= 0x20;
  std::string bent = cab;
  bent[4000] ^= 1;
  struct Case {
    std::string name, content, signature;
    bool valid;
  };
  const Case cases[] = {
      {"TRELMO.cab", cab, good, true},
      {"setupupg.exe", cab, good, false},      // served under another name
      {"CALDIS.cab", cab, good, false},        // cabinet A served as B
      {"trelmo.cab", cab, good, false},        // names are exact
      {"TRELMO.cab", bent, good, false},       // one bit of the file
      {"TRELMO.cab", cab + "x", good, false},  // one byte more
      {"TRELMO.cab", cab, flipped, false},     // one bit of the signature
      {"TRELMO.cab", cab, good.substr(0, 63), false},
      {"TRELMO.cab", cab, good + std::string(1, '\0'), false},
      {"TRELMO.cab", cab, std::string(64, '\0'), false},
      {"inetupg.txt", "", Sign("inetupg.txt", ""), true},  // an empty file is signed too
      {"inetupg.txt", "", Sign("softupg.txt", ""), false},
      // The content's signature without the format's first lines (the old form) is refused.
      {"TRELMO.cab", cab,
       [&] {
         unsigned char sig[crypto_sign_BYTES];
         crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(cab.data()), cab.size(),
                              reinterpret_cast<const unsigned char*>(secret.data()));
         return std::string(reinterpret_cast<char*>(sig), sizeof sig);
       }(),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(Verified(c.name, c.content, c.signature), c.valid) << c.name;

  // A foreign key or a key text that is no key never verifies.
  std::string other;
  ASSERT_TRUE(MakeKeyPair(dir / "other.key", other));
  for (const std::string& key : {other, publicKey.substr(1), publicKey + "0", std::string(64, 'g')})
    EXPECT_FALSE(VerifySignature("TRELMO.cab", cab, good, key)) << key;
}

TEST_F(SignatureTest, SignFileWritesTheFormatsSignatureForTheGivenName) {
  WriteFile(dir / "build.cab", "cabinet");
  ASSERT_TRUE(SignFile(dir / "build.cab", "TRELMO.cab", dir / "secret.key", dir / "build.cab.sig"));
  const std::string sig = ReadFile(dir / "build.cab.sig");
  ASSERT_EQ(sig.size(), 64u);
  const std::string message = Message("TRELMO.cab", "cabinet");
  std::vector<unsigned char> key;
  ASSERT_TRUE(HexTextToBytes(publicKey, key));
  EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                        reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), key.data()),
            0);
  // Names that could not be told apart in the message are refused.
  EXPECT_FALSE(SignFile(dir / "build.cab", "a\nb", dir / "secret.key", dir / "x.sig"));
  EXPECT_FALSE(SignFile(dir / "build.cab", "", dir / "secret.key", dir / "x.sig"));
}

TEST_F(SignatureTest, TheSigningToolNamesFilesByTheirBaseNameUnlessTold) {
  WriteFile(dir / "softupg.txt", "[General]\r\nSerial=3\r\nCount=0\r\n");
  WriteFile(dir / "pkg.cab", "cabinet");
  struct Case {
    std::vector<std::string> args;
    std::string file, name;
  };
  const Case cases[] = {
      {{QUARNSIGN_PROGRAM, "sign", dir / "secret.key", dir / "softupg.txt"}, "softupg.txt", "softupg.txt"},
      {{QUARNSIGN_PROGRAM, "sign", dir / "secret.key", dir / "pkg.cab", "TRELMO.cab"},
       "pkg.cab",
       "TRELMO.cab"},
  };
  for (const auto& c : cases) {
    const TProgramResult run = RunProgram(c.args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string content = ReadFile(dir / c.file);
    EXPECT_TRUE(VerifySignature(c.name, content, ReadFile(dir / (c.file + ".sig")), publicKey)) << c.file;
    EXPECT_FALSE(VerifySignature(c.file == c.name ? "other" : c.file, content,
                                 ReadFile(dir / (c.file + ".sig")), publicKey));
    EXPECT_EQ(RunProgram({QUARNSIGN_PROGRAM, "verify", publicKey, dir / c.file, c.name}).exitCode, 0);
  }
  EXPECT_EQ(RunProgram({QUARNSIGN_PROGRAM, "verify", publicKey, dir / "pkg.cab"}).exitCode,
            1);  // signed as TRELMO.cab
  EXPECT_EQ(RunProgram({QUARNSIGN_PROGRAM, "sign", dir / "secret.key"}).exitCode, 2);
}

// The hash a catalogue gives as CabSha256: SHA-256 of the file (the published test vectors).
TEST(QuarnSign, HashPrintsTheSha256OfAFile) {
  TTempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [content, hash] : cases) {
    WriteFile(dir / "file", content);
    const TProgramResult run = RunProgram({QUARNSIGN_PROGRAM, "hash", dir / "file"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, hash + "\n");
  }
  EXPECT_EQ(RunProgram({QUARNSIGN_PROGRAM, "hash", dir / "missing"}).exitCode, 1);
}

}  // namespace
