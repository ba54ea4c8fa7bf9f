/*
 * Uses descriptor numbers that are not open to make closing fail, then checks the error text and
 * that the owner is left empty.
 */
#include "base/unique_fd.h"

#include <gtest/gtest.h>

#include "support/closed_fd.h"

namespace zelvora {
namespace {

using testing::ClosedDescriptorNumber;

TEST(UniqueFdTest, CloseReportsTheFailureAndReleasesTheDescriptor) {
  UniqueFd fd(ClosedDescriptorNumber(), "/x/y");
  const Status closed = fd.Close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "close /x/y: bad file descriptor");
  EXPECT_FALSE(fd.valid());
  // The failed close already gave up the number, so a second call succeeds without touching a
  // descriptor that may by then belong to someone else.
  EXPECT_TRUE(fd.Close()) << "an empty owner has nothing to close";
}

TEST(UniqueFdTest, UnnamedDescriptorIsNamedByItsNumber) {
  const int number = ClosedDescriptorNumber();
  UniqueFd fd(number);
  const Status closed = fd.Close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "close " + std::to_string(number) + ": bad file descriptor");
}

}  // namespace
}  // namespace zelvora
