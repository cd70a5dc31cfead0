/*
 * Checks that an error is absent by default, builds its text from operation, path and reason, and
 * keeps its errno through wrapping.
 */
#include "startup/base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace startup::base {
namespace {

TEST(Error, AbsentByDefault) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.Text(), "");
  EXPECT_EQ(e.Errno(), 0);
  EXPECT_FALSE(e.Cause());
}

TEST(Error, SystemErrorNamesOperationPathAndReason) {
  Error e = Error::System("open", "/x/y", ENOENT);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "open /x/y: No such file or directory");
  EXPECT_TRUE(e.Is(ENOENT));
  EXPECT_FALSE(e.Is(EEXIST));
  // An empty path drops out together with its space, so the colon follows the operation directly.
  EXPECT_EQ(Error::System("getwd", "", EACCES).Text(), "getwd: Permission denied");
}

TEST(Error, WrapKeepsTheCauseAndItsErrno) {
  Error cause = Error::System("open", "/f", EACCES);
  Error e = Error::Wrap("unable to create: ", cause);
  EXPECT_EQ(e.Text(), "unable to create: open /f: Permission denied");
  EXPECT_EQ(e.Errno(), EACCES);
  EXPECT_EQ(e.Cause().Text(), cause.Text());
  // Two wraps deep, the errno still comes from the innermost system error.
  EXPECT_EQ(Error::Wrap("outer: ", e).Errno(), EACCES);
  EXPECT_EQ(Error::New("plain").Errno(), 0);
}

}  // namespace
}  // namespace startup::base
