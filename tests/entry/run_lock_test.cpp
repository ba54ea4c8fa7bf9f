/*
 * Runs TakeRunLock and RunLockHeld against real files and checks both the outcome and what the
 * lock file then holds. The holder and the refused run often share one process here; that works
 * because an flock lock belongs to the open file description, so a second open of the same file
 * conflicts even within its own process. A test ends a run by destroying its RunLock, which is why
 * the lock often sits in a std::optional that can be reset.
 */
#include "entry/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zelvora::entry {
namespace {

using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

std::string OwnId() { return std::to_string(::getpid()) + "\n"; }

// Takes the id as text, not as a number, because a holder that has written no id is reported as
// "unknown".
std::string Refusal(const std::string& id) {
  return "another installation is running (process " + id + "); wait for it to end";
}

TEST(RunLockTest, TakesTheLockAndReplacesAnEarlierRunsId) {
  TempDir dir;
  // The old text has a second line, so an id written over it without cutting the file first would
  // leave a tail that the comparison with OwnId shows.
  const std::string path = dir.WriteFile("lock", "4194303\nleft by an earlier run\n");
  const Result<RunLock> lock = TakeRunLock(path);
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(ReadFile(path), OwnId());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(RunLockTest, SecondRunIsRefusedWithTheHoldersIdUntilTheHolderEnds) {
  TempDir dir;
  const std::string path = dir.Join("lock");
  std::optional<Result<RunLock>> first = TakeRunLock(path);
  ASSERT_TRUE(*first) << (*first).error().message();

  const Result<RunLock> second = TakeRunLock(path);
  ASSERT_FALSE(second);
  // The id in the message comes without the line feed that follows it in the file.
  EXPECT_EQ(second.error().message(), Refusal(std::to_string(::getpid())));
  EXPECT_EQ(ReadFile(path), OwnId()) << "the refused run leaves the holder's id";

  first.reset();
  EXPECT_TRUE(TakeRunLock(path)) << "the lock goes with the holder's descriptor";
}

// Asking takes nothing: a run that starts while -status looks still gets the lock.
TEST(RunLockTest, HeldOnlyWhileARunHoldsItAndAskingTakesNothing) {
  TempDir dir;
  const std::string path = dir.Join("lock");
  EXPECT_FALSE(RunLockHeld(path)) << "no file";
  std::optional<Result<RunLock>> run = TakeRunLock(path);
  ASSERT_TRUE(*run);
  // Another file's lock on the same file system says nothing of this one.
  const std::string other = dir.WriteFile("other", "");
  const int other_fd = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(other_fd, LOCK_EX), 0);
  EXPECT_TRUE(RunLockHeld(path));
  run.reset();
  // The flock on the other file is still held at this point, so a check that did not tell the two
  // files apart would answer true.
  EXPECT_FALSE(RunLockHeld(path));
  EXPECT_FALSE(RunLockHeld(other + "-missing"));
  ASSERT_FALSE(RunLockHeld(path));
  EXPECT_TRUE(TakeRunLock(path)) << "asking left no lock behind";
  ::close(other_fd);
}

TEST(RunLockTest, HolderThatHasNotWrittenItsIdYet) {
  TempDir dir;
  const std::string path = dir.WriteFile("lock", "");
  const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // The result is kept and the holder closed before the first assertion on it, so a failed check
  // does not leak the descriptor and its lock.
  const Result<RunLock> refused = TakeRunLock(path);
  ::close(holder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), Refusal("unknown"));
  EXPECT_EQ(ReadFile(path), "");
}

// dnf, or a service a run starts, must not keep the lock once the run is over.
TEST(RunLockTest, ChildProgramsDoNotInheritTheLock) {
  TempDir dir;
  const std::string path = dir.Join("lock");
  std::optional<Result<RunLock>> lock = TakeRunLock(path);
  ASSERT_TRUE(*lock);
  // The child's end of this pipe closes when it has exec'd, as the lock would.
  int exec_done[2];
  ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  ::close(exec_done[1]);
  char byte;
  // Blocks until the last write end is closed, then returns 0. By then the child has exec'd or
  // exited, so the check below does not depend on timing.
  EXPECT_EQ(::read(exec_done[0], &byte, 1), 0);
  ::close(exec_done[0]);
  // The child still sleeps here. A lock descriptor it had inherited would refer to the same open
  // file description and keep the lock beyond this reset.
  lock.reset();
  const Result<RunLock> next = TakeRunLock(path);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(next) << next.error().message();
}

TEST(RunLockTest, RefusesWhatWasPlantedAtThePath) {
  TempDir dir;
  const std::string target = dir.WriteFile("target", "untouched\n");
  struct Case {
    const char* what;
    std::string path;
    std::string message;
  };
  const std::string link = dir.Join("link");
  const std::string pipe = dir.Join("pipe");
  const std::string directory = dir.Join("directory");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  // Two of the refusals are failed opens and carry the system's error text; the pipe's names the
  // file type instead.
  const Case cases[] = {
      {"symbolic link", link,
       "failed to take the installation lock: open " + link +
           ": too many levels of symbolic links"},
      {"named pipe", pipe,
       "failed to take the installation lock: " + pipe + " is a named pipe, not a regular file"},
      {"directory", directory,
       "failed to take the installation lock: open " + directory + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<RunLock> lock = TakeRunLock(c.path);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(), c.message);
  }
  EXPECT_EQ(ReadFile(target), "untouched\n");
}

}  // namespace
}  // namespace zelvora::entry
