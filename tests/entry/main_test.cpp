// The built installer run as operators run it, for the paths that need no
// root and leave no log: the version report, the help and bad command lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "buildinfo/build_info.h"
#include "support/temp_dir.h"

namespace zelvora::entry {
namespace {

using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

struct Outcome {
  // Stays -1 when the fork fails or the installer ends by a signal, so no expected exit status can
  // match by accident.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the installer with argv[0] set to `name`, standard input from
// /dev/null and both outputs collected.
Outcome RunInstaller(const std::string& name, const std::vector<std::string>& args) {
  // The outputs go to files, which take text of any length while nobody reads; with two pipes the
  // parent would have to drain both while the child runs.
  TempDir dir;
  const std::string out_path = dir.Join("out");
  const std::string err_path = dir.Join("err");
  std::vector<std::string> argv_text = {name};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // Holds pointers into argv_text, which must therefore be complete before this loop and stay
  // unchanged until execv. The closing null pointer is what execv finds the end by.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 126 tells a failed redirection, 127 a failed execv, apart from the installer's own 0
    // and 2. The child leaves by _exit so that it does not run the test process's exit handlers or
    // flush its copied output buffers.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    ::execv(ZELVORA_INSTALLER_BINARY, argv.data());
    ::_exit(127);
  }
  Outcome outcome;
  int wait_status = 0;
  // Waiting for the child comes before the files are read, so they hold its whole output.
  if (pid > 0 && ::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) {
    outcome.status = WEXITSTATUS(wait_status);
  }
  outcome.out = ReadFile(out_path);
  outcome.err = ReadFile(err_path);
  return outcome;
}

// The expected text for a given program name, kept apart from the code under test. It must change
// together with the flags.
std::string Usage(const std::string& name) {
  return "Usage of " + name +
         ":\n  -events-fd int\n    \twrite the installation's events to this open descriptor, "
         "one JSON object a line\n  -install-by-profile string\n    \tprofile name\n  -resume\n"
         "    \tcontinue the last unfinished installation where it stopped\n  -status\n"
         "    \tshow the state of the last installation as one JSON object\n  -verify\n"
         "    \tcheck the node against the receipt of its installation; changes nothing\n"
         "  -version\n"
         "    \tshow installer version\n";
}

TEST(MainTest, VersionReportOnly) {
  // Taken from the build data linked into this test, so the test and the installer have to come
  // from the same build.
  const std::string report = buildinfo::VersionReport(buildinfo::Current()) + "\n";
  // In the last row parsing stops at "ignored", so "-nonsense" is not taken for an unknown flag.
  const std::vector<std::vector<std::string>> cases = {
      {"-version"},
      {"--version"},
      {"-version=true"},
      {"-version", "-install-by-profile", "foo"},
      {"-install-by-profile=almalinux-8-mn", "--version"},
      {"-version", "ignored", "-nonsense"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome o = RunInstaller("zelvora-installer", args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, report);
    EXPECT_EQ(o.err, "");
  }
}

TEST(MainTest, HelpAndBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string complaint;  // empty for a help request
  };
  // The child inherits open descriptors from the test process, so the row with 42 relies on that
  // number being unused there. Unlike a malformed number, 42 is refused for the state of the
  // descriptor and 1 for being a standard stream.
  const Case cases[] = {
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-foo"}, 2, "flag provided but not defined: -foo\n"},
      {{"-install-by-profile"}, 2, "flag needs an argument: -install-by-profile\n"},
      {{"-version=maybe"}, 2, "invalid boolean value \"maybe\" for -version: parse error\n"},
      {{"---x"}, 2, "bad flag syntax: ---x\n"},
      // Checked before anything runs, the version report too.
      {{"-events-fd", "42", "-version"},
       2,
       "invalid value \"42\" for flag -events-fd: descriptor 42 is not open for writing\n"},
      {{"-events-fd=1"},
       2,
       "invalid value \"1\" for flag -events-fd: descriptor 1 is one of the standard streams\n"},
      {{"-events-fd=x"}, 2, "invalid value \"x\" for flag -events-fd: parse error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = RunInstaller("./zelvora-installer", c.args);
    EXPECT_EQ(o.status, c.status);
    // Even a help request writes its text to standard error and leaves standard output empty.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.complaint + Usage("./zelvora-installer"));
  }
}

TEST(MainTest, UsageWithoutAProgramName) {
  // The empty name becomes argv[0] itself, so the installer sees an argument list whose first
  // element is an empty string.
  const Outcome o = RunInstaller("", {"-h"});
  EXPECT_EQ(o.status, 0);
  // These 8 characters are "Usage:", the line feed and the first blank of the flag list.
  EXPECT_EQ(o.err.substr(0, 8), "Usage:\n ");
}

}  // namespace
}  // namespace zelvora::entry
