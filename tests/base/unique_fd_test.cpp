#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zelvora {
namespace {

// A descriptor number that is open now and closed behind the owner's back,
// so that the owner's close fails with EBADF.
int ClosedBehindTheOwner() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  ::close(fd);
  return fd;
}

TEST(UniqueFdTest, CloseReportsTheFailureAndReleasesTheDescriptor) {
  UniqueFd fd(ClosedBehindTheOwner(), "/x/y");
  const Status closed = fd.Close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "close /x/y: bad file descriptor");
  EXPECT_FALSE(fd.valid());
  EXPECT_TRUE(fd.Close()) << "an empty owner has nothing to close";
}

TEST(UniqueFdTest, UnnamedDescriptorIsNamedByItsNumber) {
  const int number = ClosedBehindTheOwner();
  UniqueFd fd(number);
  const Status closed = fd.Close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "close " + std::to_string(number) + ": bad file descriptor");
}

}  // namespace
}  // namespace zelvora
