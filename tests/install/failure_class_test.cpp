// The stable code and the resumable flag that the end of the event stream gives
// each kind of failure, as the steps' own wrapping leaves it: a code comes from
// the kinds along the chain, whatever words are put before it.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "install/events.h"
#include "proc/runner.h"

namespace zelvora::install {
namespace {

// The error a real host program that fails leaves, as a step wraps it.
Error HostProgramFailure() {
  proc::HostRunner runner;
  const proc::RunResult result = runner.Run({.program = "false", .args = {}});
  EXPECT_FALSE(result.output);
  return Error::Wrap("Failed to disable SELinux", result.output.error());
}

TEST(FailureClassTest, EachKindOfFailureHasItsCodeAndResumableFlag) {
  struct Case {
    const char* name;
    Error error;
    const char* code;
    bool resumable;  // once a step stopped
  };
  const Error disk_full = Error::FromErrno(ENOSPC, "write", "/usr/local/zelvora/tmp/core.tar.gz");
  const Case cases[] = {
      {"host program", HostProgramFailure(), "host_program", true},
      {"download: server's status",
       Error("failed to download file from url \"http://x/a\", response status: 404",
             ErrorKind::kDownload),
       "download", true},
      {"download: cut short",
       Error::Wrap("failed to copy", Error("eof", ErrorKind::kUnexpectedEof)), "download", true},
      {"download: certificate", Error("x509", ErrorKind::kUnknownAuthority), "download", true},
      {"download: too large", Error("too large", ErrorKind::kTooLarge), "download", true},
      {"download: timed out",
       Error::Wrap("GET x giving up", Error("limit", ErrorKind::kTimeout), ErrorKind::kDownload),
       "download", true},
      {"disk full while downloading",
       Error::Wrap("Failed to download", Error::Wrap("copy", disk_full, ErrorKind::kDownload)),
       "disk_full", true},
      {"signature",
       Error::Wrap("Failed to fetch", Error("bad signature", ErrorKind::kVerification)),
       "signature", true},
      {"database",
       Error::Wrap(
           "Failed to apply schema",
           Error::Wrap("Failed to execute SQL-query", Error("Error 1045"), ErrorKind::kDatabase)),
       "database", true},
      {"host program's time limit", Error("command 'x' timed out", ErrorKind::kTimeout), "timeout",
       true},
      {"interrupted", Error("Installation interrupted by SIGINT during X", ErrorKind::kInterrupted),
       "interrupted", true},
      {"refused", Error("the node pre-checks refused the host", ErrorKind::kRefused), "refused",
       true},
      {"journal on a full disk",
       Error::Wrap("Failed to keep the installation journal", disk_full, ErrorKind::kJournal),
       "disk_full", true},
      {"journal",
       Error::Wrap("Failed to keep the installation journal", Error("EIO"), ErrorKind::kJournal),
       "journal", false},
      {"anything else", Error("Failed to add user: bad passwd line"), "other", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FailureClass stopped = ClassifyFailure(c.error, true);
    EXPECT_EQ(stopped.code, c.code);
    EXPECT_EQ(stopped.resumable, c.resumable);
    // Nothing to resume when no step stopped; the code stays.
    const FailureClass unstarted = ClassifyFailure(c.error, false);
    EXPECT_EQ(unstarted.code, c.code);
    EXPECT_FALSE(unstarted.resumable);
  }
}

}  // namespace
}  // namespace zelvora::install
