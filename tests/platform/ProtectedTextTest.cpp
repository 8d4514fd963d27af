#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "TestSupport.h"
#include "UProtectedText.h"

namespace {

TEST(ProtectedText, RoundTripUnderTheUsersKeyOnly) {
  const std::string stored = ProtectText("4711");
  ASSERT_TRUE(IsProtectedText(stored));
  EXPECT_EQ(stored.find("4711"), std::string::npos);
  EXPECT_NE(ProtectText("4711"), stored);  // a fresh nonce every time
  std::string plain;
  ASSERT_TRUE(UnprotectText(stored, plain));
  EXPECT_EQ(plain, "4711");

  struct stat st {};
  ASSERT_EQ(::stat(ProtectedTextKeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A damaged value, a plain value and another user's key never open.
  std::string damaged = stored;
  damaged.back() = damaged.back() == '0' ? '1' : '0';
  EXPECT_FALSE(UnprotectText(damaged, plain));
  EXPECT_FALSE(UnprotectText("4711", plain));
  EXPECT_FALSE(UnprotectText("sodium:zz", plain));
  ASSERT_EQ(::unlink(ProtectedTextKeyFile().c_str()), 0);
  EXPECT_FALSE(UnprotectText(stored, plain));
  EXPECT_EQ(ProtectText(""), "");
}

// A key file that is a pipe is neither waited on nor replaced: the text cannot be protected nor
// opened, and the reason names the key file.
TEST(ProtectedText, AKeyFileThatIsAPipeIsNeitherWaitedOnNorReplaced) {
  const std::string key = ProtectedTextKeyFile();
  ::mkdir(ExtractFilePath(ExtractFilePath(key).substr(0, ExtractFilePath(key).size() - 1)).c_str(), 0700);
  ::mkdir(ExtractFilePath(key).c_str(), 0700);
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  const int rc = RunInChild([&] {
    std::string stored, reason, plain;
    if (ProtectText("4711", stored, reason)) return 1;
    if (reason.find(key) == std::string::npos || reason.find("cannot be read") == std::string::npos) return 2;
    return UnprotectText("sodium:" + std::string(80, '0'), plain) ? 3 : 0;
  });
  EXPECT_EQ(rc, 0) << "-1: hung on the pipe";
  struct stat st {};
  ASSERT_EQ(::lstat(key.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ::unlink(key.c_str());
}

}  // namespace
