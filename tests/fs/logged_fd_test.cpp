#include "fs/logged_fd.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "logger/logger.h"
#include "support/closed_fd.h"
#include "support/temp_dir.h"

namespace zelvora::fs {
namespace {

using ::testing::HasSubstr;
using zelvora::testing::ClosedDescriptorNumber;
using zelvora::testing::ReadFile;

// Every way an owner lets go of a descriptor logs a failed close: the end of
// its scope, a move assignment over it, and CloseWrapper, which goes on to the
// next resource after a failure.
TEST(LoggedFdTest, FailedClosesAreLoggedWhicheverWayTheyHappen) {
  { LoggedFd scoped(ClosedDescriptorNumber(), "/scope/end"); }
  LoggedFd assigned(ClosedDescriptorNumber(), "/move/assigned");
  assigned = LoggedFd();
  // Opened first, so that it cannot take the number the failing one stands for.
  LoggedFd second(::open("/dev/null", O_RDONLY | O_CLOEXEC), "/dev/null");
  LoggedFd first(ClosedDescriptorNumber(), "/wrapper/first");
  LoggedFd empty;
  const int second_number = second.get();
  CloseWrapper(first, empty, second);
  EXPECT_FALSE(second.valid());
  EXPECT_LT(::fcntl(second_number, F_GETFD), 0) << "the second resource is closed too";

  const std::string log = ReadFile(logger::Get().log_file_path);
  for (const char* name : {"/scope/end", "/move/assigned", "/wrapper/first"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(log, HasSubstr(std::string("failed to close output resource: close ") + name +
                               ": bad file descriptor"));
  }
  EXPECT_THAT(log, ::testing::Not(HasSubstr("close /dev/null")));
}

}  // namespace
}  // namespace zelvora::fs
