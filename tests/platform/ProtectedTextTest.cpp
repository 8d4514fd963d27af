#include "UProtectedText.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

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

}  // namespace
