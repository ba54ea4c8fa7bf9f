// The host facilities' program runs through a recording runner: the exact
// argument vectors, the options of each run, and the error text when a call fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/gotext.h"
#include "host/accounts.h"
#include "host/screen.h"
#include "host/services.h"
#include "host/sysctl.h"
#include "support/recording_runner.h"
#include "support/step_calls.h"
#include "support/temp_dir.h"

namespace zelvora::host {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::RecordingRunner;
using testing::Reply;
using Lines = std::vector<std::string>;

using testing::Failed;
using testing::kBoom;

// Each case runs one operation on the units "a" and "b" and pins the whole sequence of calls, so
// an extra, missing or reordered call fails it. The table shows that the first failing call ends
// the operation, and that a failed start or restart asks for the journal while a failed enable or
// disable does not.
TEST(RecordedHostTest, ServiceOperationsCallOrderAndFailures) {
  struct Case {
    const char* name;
    Status (*operation)(proc::Runner&, const std::vector<std::string>&);
    // Has to equal the complete command line, program name included, because it is handed to the
    // runner as the line to match.
    std::string failing;  // the call that fails, or ""
    Lines calls;
    std::string message;  // "" for success
  };
  // In the second case "start a" succeeds and "start b" fails, so neither enable runs. One journal
  // call then names both units, not just "b", and its text is put in front of the error with ": "
  // between them. The third case has passed the starts already, and its message has nothing in
  // front.
  const Case cases[] = {
      {"start all, then enable all",
       SystemCtlStartAndEnable,
       "",
       {"systemctl start a", "systemctl start b", "systemctl enable a", "systemctl enable b"},
       ""},
      {"a failed start fetches the journal of all units",
       SystemCtlStartAndEnable,
       "systemctl start b",
       {"systemctl start a", "systemctl start b", "journalctl -n 30 --no-pager --unit a --unit b"},
       "a journal: failed to execute 'systemctl start b': " + Failed("systemctl start b")},
      {"a failed enable has no journal",
       SystemCtlStartAndEnable,
       "systemctl enable a",
       {"systemctl start a", "systemctl start b", "systemctl enable a"},
       "failed to execute 'systemctl enable a': " + Failed("systemctl enable a")},
      {"stop all, then disable all",
       SystemCtlStopAndDisable,
       "",
       {"systemctl stop a", "systemctl stop b", "systemctl disable a", "systemctl disable b"},
       ""},
      {"a failed disable ends the list",
       SystemCtlStopAndDisable,
       "systemctl disable a",
       {"systemctl stop a", "systemctl stop b", "systemctl disable a"},
       "failed to execute 'systemctl disable a': " + Failed("systemctl disable a")},
      {"restart", SystemCtlRestart, "", {"systemctl restart a", "systemctl restart b"}, ""},
      {"a failed restart",
       SystemCtlRestart,
       "systemctl restart a",
       {"systemctl restart a", "journalctl -n 30 --no-pager --unit a --unit b"},
       "a journal: failed to execute 'systemctl restart a': " + Failed("systemctl restart a")},
      {"stop", SystemCtlStop, "", {"systemctl stop a", "systemctl stop b"}, ""},
      {"disable", SystemCtlDisable, "", {"systemctl disable a", "systemctl disable b"}, ""},
      {"enable", SystemCtlEnable, "", {"systemctl enable a", "systemctl enable b"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRunner runner;
    // The journal reply is set up in every case, even those that expect no journal call. An
    // operation that fetched it needlessly would get text back and show the call in the recorded
    // lines.
    runner.On("journalctl -n 30 --no-pager --unit a --unit b", {0, "a journal", ""});
    if (!c.failing.empty()) runner.On(c.failing, kBoom);
    const Status done = c.operation(runner, {"a", "b"});
    EXPECT_THAT(runner.Lines(), ElementsAreArray(c.calls));
    // A success is turned into "" so that one comparison covers both outcomes. For a failing
    // "restart a" the expected text is "a journal", then ": failed to execute 'systemctl restart
    // a': ", then the runner's own failure text.
    EXPECT_EQ(done ? "" : done.error().message(), c.message);
  }
}

// One helper each for services, journal and sysctl is run once, and all three must ask for the
// same run options. ClearScreen is the exception, with its own test below.
TEST(RecordedHostTest, EveryRunIsALoggedCapturedRunWithTheDefaultLimit) {
  testing::TempDir dir;
  RecordingRunner runner;
  ASSERT_TRUE(SystemCtlEnable(runner, {"a"}));
  ASSERT_TRUE(JournalCtl(runner, {"a"}));
  // The path is new in a fresh directory, so the setting is written first; the true flag is what
  // causes the sysctl run counted below.
  ASSERT_TRUE(SetSysCtl(runner, {{dir.Join("x.conf"), {"k=v", true}}}));
  // Stops here on a wrong count, since the loop below would pass without checking anything if no
  // run had been recorded.
  ASSERT_EQ(runner.runs().size(), 3u);
  for (const auto& [command, policy] : runner.runs()) {
    SCOPED_TRACE(command.program);
    EXPECT_EQ(policy.output, proc::Output::kCaptured);
    EXPECT_TRUE(policy.logged);
    EXPECT_EQ(policy.secrets, proc::Secrets::kNone);
    EXPECT_TRUE(std::holds_alternative<proc::InheritedCredentials>(policy.credentials));
    EXPECT_EQ(policy.wording, proc::FailureWording::kQuoted);
    EXPECT_EQ(policy.limit, proc::kTimeLimit);
    EXPECT_FALSE(policy.context.has_value());
    EXPECT_EQ(command.program_fd, -1);
    EXPECT_TRUE(command.env.empty());
  }
}

// Fetching the journal is a best effort: when it fails too, its own error is dropped and the start
// error is still reported, with empty text before the ": ".
TEST(RecordedHostTest, AFailedJournalLeavesTheMessageBeginningWithAColon) {
  RecordingRunner runner;
  runner.On("systemctl start dhcpd", kBoom);
  runner.On("journalctl -n 30 --no-pager --unit dhcpd", kBoom);
  const Status done = SystemCtlStart(runner, {"dhcpd"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            ": failed to execute 'systemctl start dhcpd': " + Failed("systemctl start dhcpd"));
}

// All names are checked before the program is started: "a" is valid and comes first, yet the empty
// second name prevents the run altogether.
TEST(RecordedHostTest, JournalCtl) {
  RecordingRunner runner;
  auto empty_name = JournalCtl(runner, {"a", "", "b"});
  ASSERT_FALSE(empty_name);
  EXPECT_EQ(empty_name.error().message(), "empty service name");
  EXPECT_TRUE(runner.runs().empty()) << "nothing runs for an empty name";

  runner.On("journalctl -n 30 --no-pager --unit mariadb", {0, "line\n", ""});
  auto journal = JournalCtl(runner, {"mariadb"});
  ASSERT_TRUE(journal) << journal.error().message();
  EXPECT_EQ(*journal, "line\n");
  // The same runner served the rejected call above, so a count of one covers both calls.
  ASSERT_EQ(runner.runs().size(), 1u);
  EXPECT_EQ(runner.runs()[0].command.program, "journalctl");
  // Compares the separate arguments, which a joined line cannot do: "--unit" and the unit name
  // must be two elements, not one holding a blank.
  EXPECT_THAT(runner.runs()[0].command.args,
              ElementsAre("-n", "30", "--no-pager", "--unit", "mariadb"));
}

TEST(RecordedHostTest, SetSysCtlWritesMissingDropInsAndAppliesThoseMarked) {
  testing::TempDir dir;
  const std::string kept = dir.WriteFile("kept.conf", "old=1");
  const std::string now = dir.Join("now.conf");
  const std::string later = dir.Join("later.conf");
  RecordingRunner runner;
  // The three entries cover the combinations that matter. The first file exists, so it keeps
  // "old=1", but "kept=2" is still applied; the second is written and applied; the third is
  // written only.
  ASSERT_TRUE(SetSysCtl(runner, {{kept, {"kept=2", true}},
                                 {now, {"net.ipv4.ip_forward=1", true}},
                                 {later, {"vm.x=3", false}}}));
  EXPECT_EQ(testing::ReadFile(kept), "old=1") << "an existing drop-in is left as it is";
  EXPECT_EQ(testing::ReadFile(now), "net.ipv4.ip_forward=1");
  EXPECT_EQ(testing::ReadFile(later), "vm.x=3");
  // Applied in the order of the drop-in paths.
  EXPECT_THAT(runner.Lines(), ElementsAre("sysctl kept=2", "sysctl net.ipv4.ip_forward=1"));

  RecordingRunner failing;
  failing.On("sysctl net.ipv4.ip_forward=1", kBoom);
  // The first call has already created this drop-in, so only the apply step is left to fail. Its
  // error comes back without the "failed to execute" wording that service operations add.
  const Status done = SetSysCtl(failing, {{now, {"net.ipv4.ip_forward=1", true}}});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), Failed("sysctl net.ipv4.ip_forward=1"));
}

TEST(RecordedHostTest, AddLinuxUserRunsAddUserOnlyForAMissingAccount) {
  testing::TempDir root;
  std::filesystem::create_directory(root.Join("etc"));
  root.WriteFile("etc/passwd", "zelvora:x:990:990::/usr/local/zelvora:/x\n");
  RecordingRunner runner;
  // The account is looked up in etc/passwd below the given root. The home and shell passed here
  // differ from those in the entry, and the call still succeeds without a run: an existing account
  // is left as it is.
  ASSERT_TRUE(AddLinuxUser(runner, "zelvora", "/h", "/s", root.path()));
  EXPECT_TRUE(runner.runs().empty());

  // The root directory serves the lookup only; it does not appear among the arguments of adduser.
  ASSERT_TRUE(AddLinuxUser(runner, "panel", "/usr/local/panel", "/sbin/nologin", root.path()));
  EXPECT_THAT(runner.Lines(),
              ElementsAre("/usr/sbin/adduser -d /usr/local/panel -s /sbin/nologin panel"));

  RecordingRunner failing;
  // Answers the next call whatever its command line is, so no line has to be given here.
  failing.Next(kBoom);
  const Status done = AddLinuxUser(failing, "u", "/h", "/s", root.path());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), Failed("/usr/sbin/adduser -d /h -s /s u"));
}

TEST(RecordedHostTest, ClearScreenRunsClearOnTheTerminalAndIgnoresItsFailure) {
  RecordingRunner runner;
  runner.Next(kBoom);
  ClearScreen(runner);
  ASSERT_EQ(runner.runs().size(), 1u);
  const auto& [clear, policy] = runner.runs()[0];
  EXPECT_EQ(clear.program, "clear");
  EXPECT_TRUE(clear.args.empty());
  // The program clears by writing control sequences to its standard output, so with captured
  // output the screen would stay as it was.
  EXPECT_EQ(policy.output, proc::Output::kTerminal);
  EXPECT_FALSE(policy.logged);
}

}  // namespace
}  // namespace zelvora::host
