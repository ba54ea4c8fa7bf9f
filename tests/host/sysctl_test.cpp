/*
 * Checks the files and the processes that SetSysCtl leaves behind, with a recording script in
 * place of sysctl. A setting is first written to its drop-in, unless that file exists, and then
 * applied if marked. A failure in either step is returned without added wording, and a failed
 * write prevents the apply step.
 */
#include "host/sysctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/stub_programs.h"

namespace zelvora::host {
namespace {

// Runs the stand-in programs for real.
proc::HostRunner runner;

using Calls = std::vector<std::string>;
using zelvora::testing::ReadFile;

constexpr const char* kForward = "net.ipv4.ip_forward=1";

TEST(SysCtlTest, WritesExactlyTheSettingAndAppliesIt) {
  testing::StubPrograms stubs;
  stubs.Add("sysctl");
  const std::string path = stubs.dir().Join("99-forward.conf");
  // A fixed mask keeps the expected 0644 independent of the environment. The old one is put back
  // before the first ASSERT, which could leave the test early.
  const mode_t saved_mask = ::umask(022);
  auto done = SetSysCtl(runner, {{path, {kForward, true}}});
  ::umask(saved_mask);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  // The file holds the setting alone, without a line feed at the end.
  EXPECT_EQ(ReadFile(path), kForward);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(stubs.Calls(), Calls{std::string("sysctl ") + kForward});
}

TEST(SysCtlTest, ExistingFileIsLeftAlone) {
  struct Case {
    bool apply_now;
    Calls calls;
  };
  // The file says 0 while the passed setting says 1. With the flag set, 1 is applied and the file
  // still says 0, so the flag alone decides about the run.
  const Case cases[] = {{true, {std::string("sysctl ") + kForward}}, {false, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apply_now);
    testing::StubPrograms stubs;
    stubs.Add("sysctl");
    const std::string path = stubs.dir().WriteFile("existing.conf", "net.ipv4.ip_forward=0\n");
    auto done = SetSysCtl(runner, {{path, {kForward, c.apply_now}}});
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(ReadFile(path), "net.ipv4.ip_forward=0\n");
    EXPECT_EQ(stubs.Calls(), c.calls);
  }
}

TEST(SysCtlTest, FailuresPassUnchanged) {
  testing::StubPrograms stubs;
  stubs.Add("sysctl", "echo denied >&2; exit 255");
  const std::string missing_dir = stubs.dir().Join("no-dir/x.conf");
  auto unwritable = SetSysCtl(runner, {{missing_dir, {kForward, true}}});
  ASSERT_FALSE(unwritable.has_value());
  // The error names the missing directory, not the drop-in that was to go into it.
  EXPECT_EQ(unwritable.error().message(),
            "open " + stubs.dir().Join("no-dir") + ": no such file or directory");
  EXPECT_TRUE(stubs.Calls().empty());

  // This path can be written, so the call gets as far as the script, which refuses.
  auto refused = SetSysCtl(runner, {{stubs.dir().Join("y.conf"), {kForward, true}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            std::string("failed \"sysctl ") + kForward +
                "\" with stdErr: \"denied\\n\", stdOut: \"\", exitStatus: exit status 255");
}

}  // namespace
}  // namespace zelvora::host
