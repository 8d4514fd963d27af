#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

#include "USystemText.h"

namespace {

// The name of a user known to the system, none for a uid it knows no user by.
TEST(SystemText, UserNameOf) {
  EXPECT_EQ(UserNameOf(0), "root");
  EXPECT_EQ(UserNameOf(static_cast<uid_t>(4000000001u)), "");
}

// The text of errno as it was at the call, after what failed.
TEST(SystemText, ErrnoText) {
  errno = ENOENT;
  EXPECT_EQ(ErrnoText("cannot open /x"), "cannot open /x: No such file or directory");
  errno = EACCES;
  EXPECT_EQ(ErrnoText(""), ": Permission denied");
}

}  // namespace
