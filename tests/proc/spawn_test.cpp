// How a child starts: the signal state it gets and leaves the installer with,
// and a program left on the installer's terminal.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "proc/runner.h"
#include "support/temp_dir.h"

namespace zelvora::proc {
namespace {

using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

// What reached the installer's standard output while `command` ran on it.
struct TerminalRun {
  RunResult result;
  std::string shown;
};

TerminalRun RunOnTheTerminal(const Command& command, const TempDir& dir) {
  const std::string path = dir.Join("terminal");
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(saved, 0);
  EXPECT_GE(file, 0);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  RunResult result = HostRunner().Run(command, {.output = Output::kTerminal});
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return {std::move(result), ReadFile(path)};
}

// The program's output, captured or shown on the terminal.
Result<std::string> OutputOf(const Command& command, Output output, const TempDir& dir) {
  if (output != Output::kTerminal) return HostRunner().Run(command, {.output = output}).output;
  TerminalRun run = RunOnTheTerminal(command, dir);
  if (!run.result.output) return run.result.output;
  return run.shown;
}

std::uint64_t Bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// The mask and disposition of signal `name` ("Blk", "Ign", "Cgt") in a
// /proc/<pid>/status text.
std::uint64_t SignalSet(const std::string& status, std::string_view name) {
  const std::string key = fmt::format("Sig{}:", name);
  const std::size_t at = status.find(key);
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::strtoull(status.c_str() + at + key.size(), nullptr, 16);
}

void OnUsr1(int) {}

// The installer's signal state around the runs of one test, put back after it.
class SignalState {
 public:
  SignalState() {
    struct sigaction handled {};
    handled.sa_handler = OnUsr1;
    ::sigaction(SIGUSR1, &handled, &usr1_);
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR2, &ignored, &usr2_);
    ::sigaction(SIGPIPE, &ignored, &pipe_);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGWINCH);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &mask_);
  }
  ~SignalState() {
    ::sigaction(SIGUSR1, &usr1_, nullptr);
    ::sigaction(SIGUSR2, &usr2_, nullptr);
    ::sigaction(SIGPIPE, &pipe_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }

 private:
  struct sigaction usr1_ {};
  struct sigaction usr2_ {};
  struct sigaction pipe_ {};
  sigset_t mask_{};
};

// The child must not run a handler of the installer's, which would run on the
// installer's memory, and starts its program with no signal blocked; what the
// installer ignores stays ignored, but for SIGPIPE. The child's changes stay
// its own: the installer keeps its handlers, what it ignores and its mask.
TEST(SpawnTest, ChildSignalStateAndTheInstallersAfterwards) {
  TempDir dir;
  const SignalState state;
  for (const Output output : {Output::kCaptured, Output::kTerminal}) {
    SCOPED_TRACE(output == Output::kTerminal ? "on the terminal" : "captured");
    const auto status =
        OutputOf({.program = "/bin/cat", .args = {"/proc/self/status"}}, output, dir);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(SignalSet(*status, "Blk"), 0u) << *status;
    EXPECT_EQ(SignalSet(*status, "Cgt") & Bit(SIGUSR1), 0u) << *status;
    EXPECT_EQ(SignalSet(*status, "Ign") & (Bit(SIGUSR2) | Bit(SIGPIPE)), Bit(SIGUSR2)) << *status;

    struct sigaction now {};
    ::sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &OnUsr1);
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_TRUE(sigismember(&mask, SIGWINCH));
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1}) {
      EXPECT_FALSE(sigismember(&mask, s)) << s;
    }
  }
}

// A program on the terminal stays in the installer's session and process
// group (the keys typed there reach it as they reach the installer), writes to
// the installer's standard output and has /dev/null for the other two streams.
TEST(SpawnTest, TerminalProgramStaysInTheInstallersSession) {
  TempDir dir;
  const TerminalRun run = RunOnTheTerminal(
      {.program = "sh",
       .args = {"-c",
                "cut -d' ' -f5,6 /proc/$$/stat; readlink /proc/$$/fd/0 /proc/$$/fd/2; "
                "echo hidden >&2"}},
      dir);
  ASSERT_TRUE(run.result.output.has_value()) << run.result.output.error().message();
  EXPECT_EQ(run.shown, fmt::format("{} {}\n/dev/null\n/dev/null\n", ::getpgrp(), ::getsid(0)));
}

// How a run on the terminal fails: along PATH a relative entry is passed over
// where another run refuses it, a program that cannot be run is reported as
// any other, and a program's failure is its exit status.
TEST(SpawnTest, TerminalRunFailures) {
  TempDir dir;
  const std::string tool = dir.WriteFile("zelvora-terminal-tool", "#!/bin/sh\nexit 3\n");
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  const std::string plain = dir.WriteFile("plain", "#!/bin/sh\n");
  const std::string relative = std::filesystem::relative(dir.path()).string();
  const char* saved_path = std::getenv("PATH");
  const std::string path = saved_path == nullptr ? "" : saved_path;
  ::setenv("PATH", (relative + ":" + path).c_str(), 1);
  struct Case {
    const char* name;
    Command command;
    Output output;
    std::string want;  // the failure
    int exit_code;
  };
  const Case cases[] = {
      {"relative entry, on the terminal",
       {.program = "zelvora-terminal-tool"},
       Output::kTerminal,
       "exec: \"zelvora-terminal-tool\": executable file not found in $PATH",
       -1},
      {"relative entry, captured",
       {.program = "zelvora-terminal-tool"},
       Output::kCaptured,
       "failed \"zelvora-terminal-tool \" with stdErr: \"\", stdOut: \"\", exitStatus: exec: "
       "\"zelvora-terminal-tool\": cannot run executable found relative to current directory",
       -1},
      {"not executable",
       {.program = plain},
       Output::kTerminal,
       "fork/exec " + plain + ": permission denied",
       -1},
      {"exit status", {.program = tool}, Output::kTerminal, "exit status 3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = c.output == Output::kTerminal
                              ? RunOnTheTerminal(c.command, dir).result
                              : HostRunner().Run(c.command, {.output = c.output});
    ASSERT_FALSE(run.output.has_value());
    EXPECT_EQ(run.output.error().message(), c.want);
    EXPECT_EQ(run.exit_code, c.exit_code);
  }
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace zelvora::proc
