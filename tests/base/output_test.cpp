// Writes to a terminal that went away: a broken pipe or a hung-up pseudo-
// terminal marks it gone without ending the process, and nothing more is
// written to it. The mark is the process's for good, so each case runs in a
// child process of its own.
#include "base/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace zelvora {
namespace {

// A descriptor whose reader is gone.
int BrokenPipe() {
  int fds[2];
  if (::pipe(fds) != 0) std::_Exit(10);
  ::close(fds[0]);
  return fds[1];
}

// The terminal side of a pseudo-terminal whose other side was closed, as when
// the SSH session that held it drops.
int HungUpTerminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::_Exit(10);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (terminal < 0) std::_Exit(10);
  ::close(master);
  return terminal;
}

TEST(OutputDeathTest, TerminalGoneOnBrokenPipeOrHangUpAndNothingWrittenAfter) {
  struct Case {
    const char* name;
    std::function<int()> gone;
  };
  const Case cases[] = {{"broken pipe", BrokenPipe}, {"hung-up terminal", HungUpTerminal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (TerminalGone()) std::_Exit(11);
          const int fd = c.gone();
          if (!WriteTerminal(fd, "line\n")) std::_Exit(12);
          if (!TerminalGone()) std::_Exit(13);
          // Standard output is a pipe that works: nothing more reaches it.
          int fds[2];
          if (::pipe2(fds, O_NONBLOCK) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) std::_Exit(10);
          WriteOut("after\n");
          char byte;
          std::_Exit(::read(fds[0], &byte, 1) < 0 ? 0 : 14);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(OutputDeathTest, OtherFailuresAreReturnedAndLeaveTheTerminal) {
  EXPECT_EXIT(
      {
        const int closed = ::open("/dev/null", O_RDONLY);
        const Status written = WriteTerminal(closed, "x");
        std::_Exit(!written && !TerminalGone() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelvora
