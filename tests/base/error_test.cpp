/*
 * Checks that wrapping an error puts new context in front of its message while its kind, errno and
 * cause can still be reached from the outermost error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace zelvora {
namespace {

TEST(ErrorTest, WrapPutsContextFirstAndKeepsTheChain) {
  const Error inner("unexpected end of the data stream", ErrorKind::kUnexpectedEof);
  const Error middle = Error::Wrap("failed to copy \"/tmp/a\" for \"http://x\"", inner);
  const Error outer = Error::Wrap("Failed to download Zelvora", middle);
  EXPECT_EQ(outer.message(),
            "Failed to download Zelvora: failed to copy \"/tmp/a\" for \"http://x\": unexpected "
            "end of the data stream");
  EXPECT_TRUE(outer.Is(ErrorKind::kUnexpectedEof));
  EXPECT_FALSE(outer.Is(ErrorKind::kTimeout));
  ASSERT_NE(outer.cause(), nullptr);
  // The cause is the error one level down, not the innermost one, so its message is already a
  // joined text.
  EXPECT_EQ(outer.cause()->message(), middle.message());
}

TEST(ErrorTest, FromErrnoNamesOperationAndPath) {
  const Error e = Error::FromErrno(ENOENT, "open", "/etc/os-release");
  EXPECT_EQ(e.message(), "open /etc/os-release: no such file or directory");
  EXPECT_TRUE(e.Is(ErrorKind::kNotExist));
  // The wrapper was given only a text and an error, so the number has to come from further down
  // the chain.
  EXPECT_EQ(Error::Wrap("x", e).FindErrno(), ENOENT);
}

TEST(ErrorTest, WrapWithEmptyContextStartsWithColon) {
  EXPECT_EQ(Error::Wrap("", Error("boom")).message(), ": boom");
}

}  // namespace
}  // namespace zelvora
