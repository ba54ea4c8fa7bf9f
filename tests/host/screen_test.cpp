/*
 * Runs the real ClearScreen with a real HostRunner in a forked child, so that PATH, working
 * directory and output streams can be changed without touching the test process. The child sends
 * its streams to two files, calls ClearScreen and exits; the parent waits, then reads the files
 * back. The tests plant different `clear` entries and check that whatever goes wrong is neither
 * printed nor fatal.
 */
#include "host/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace zelvora::host {
namespace {

using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

// Runs ClearScreen in a child with PATH, working directory and both output
// streams of the test's choosing; the child's own output is what it leaves in
// the two files.
struct Streams {
  std::string out;
  std::string err;
  // Stays -1 when the child was ended by a signal or could not be waited for.
  int status = -1;
};

// A null path_env removes PATH from the child's environment, which is a different case from
// setting it to "".
Streams ClearIn(const TempDir& dir, const char* path_env, const char* cwd = "/") {
  const std::string out_path = dir.Join("stdout");
  const std::string err_path = dir.Join("stderr");
  // Text still buffered at the fork would be copied into the child and could end up in the
  // captured output.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 126 tells a failed setup from the 0 that means ClearScreen returned.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd) != 0) {
      ::_exit(126);
    }
    if (path_env == nullptr) {
      ::unsetenv("PATH");
    } else {
      ::setenv("PATH", path_env, 1);
    }
    proc::HostRunner runner;
    ClearScreen(runner);
    ::_exit(0);
  }
  Streams s;
  int wait_status = 0;
  if (::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
    s.status = WEXITSTATUS(wait_status);
  }
  s.out = ReadFile(out_path);
  s.err = ReadFile(err_path);
  return s;
}

void WriteScript(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.WriteFile(name, "#!/bin/sh\n" + body);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

TEST(ScreenTest, RunsClearWithOutputKeptAndErrorsDiscarded) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("bin").c_str(), 0755), 0);
  // The script reports how it was started: no arguments, and an input that is at its end, since
  // `cat` returns nothing instead of waiting. Its noise and its status 3 must both disappear.
  WriteScript(dir, "bin/clear",
              "printf 'cleared args=%s ' \"$#\"\nprintf 'stdin=[%s]' \"$(cat)\"\n"
              "echo noise >&2\nexit 3\n");
  // The missing first directory shows that the search moves on. The system directories at the end
  // let the script find `cat`.
  const std::string path_env = "/nonexistent:" + dir.Join("bin") + ":/usr/bin:/bin";
  const Streams s = ClearIn(dir, path_env.c_str());
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, "cleared args=0 stdin=[]");
  EXPECT_EQ(s.err, "");
}

TEST(ScreenTest, MissingOrUnusableClearIsIgnored) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("bin").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.Join("bin/clear").c_str(), 0755), 0);  // a directory is no program
  ASSERT_EQ(::mkdir(dir.Join("plain").c_str(), 0755), 0);
  dir.WriteFile("plain/clear", "echo not executable\n");  // mode 0644: not a program
  struct Case {
    const char* name;
    std::string path_env;
    bool unset;
  };
  // The last two cases do find an entry named `clear`, but neither can be executed.
  const Case cases[] = {
      {"unset PATH", "", true},
      {"empty PATH", "", false},
      {"directory named clear", dir.Join("bin"), false},
      {"clear without execute bits", dir.Join("plain"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Streams s = ClearIn(dir, c.unset ? nullptr : c.path_env.c_str());
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "");
  }
}

// Root must not run a `clear` lying in the directory it happened to start in.
TEST(ScreenTest, RelativePathElementsAreNotSearched) {
  TempDir dir;
  WriteScript(dir, "clear", "echo planted\n");
  // An empty PATH element and "." both mean the working directory to a shell, and that is where
  // the planted script lies; "bin" covers a named relative element.
  const Streams s = ClearIn(dir, ":.:bin", dir.path().c_str());
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, "");
}

}  // namespace
}  // namespace zelvora::host
