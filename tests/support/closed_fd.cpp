/*
 * Opens /dev/null to obtain a real descriptor number, closes it and returns the number.
 */
#include "support/closed_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zelvora::testing {

int ClosedDescriptorNumber() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  ::close(fd);
  return fd;
}

}  // namespace zelvora::testing
