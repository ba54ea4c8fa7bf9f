/*
 * Runs the service operations with real processes, where shell scripts placed first on PATH stand
 * in for systemctl and journalctl. The scripts record their calls and exit as told, so the error
 * texts are built from real exit statuses and output. Each test makes its own StubPrograms object,
 * which must live until the calls are made and read back, because PATH and the record depend on
 * it.
 */
#include "host/services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/stub_programs.h"

namespace zelvora::host {
namespace {

// Runs the stand-in programs for real.
proc::HostRunner runner;

using Calls = std::vector<std::string>;

TEST(ServicesTest, RestartFailureCarriesTheJournalOfAllUnits) {
  testing::StubPrograms stubs;
  // The second argument is the unit, so "restart iptables" succeeds and "restart crond" fails. The
  // journal is still asked for both.
  stubs.Add("systemctl", "[ \"$2\" = crond ] && { echo 'Job failed' >&2; exit 1; }; exit 0");
  stubs.Add("journalctl", "echo 'crond: bad config'");
  auto done = SystemCtlRestart(runner, {"iptables", "crond"});
  EXPECT_EQ(stubs.Calls(), (Calls{"systemctl restart iptables", "systemctl restart crond",
                                  "journalctl -n 30 --no-pager --unit iptables --unit crond"}));
  ASSERT_FALSE(done.has_value());
  // The journal keeps its final line feed, so the ": " starts a new line. The program's error
  // output is quoted instead, with its line feed shown as an escape.
  EXPECT_EQ(done.error().message(),
            "crond: bad config\n: failed to execute 'systemctl restart crond': failed "
            "\"systemctl restart crond\" with stdErr: \"Job failed\\n\", stdOut: \"\", "
            "exitStatus: exit status 1");
}

TEST(ServicesTest, StartFailureWithoutJournalBeginsWithColon) {
  testing::StubPrograms stubs;
  stubs.Add("systemctl", "exit 5");
  stubs.Add("journalctl", "exit 1");
  auto done = SystemCtlStart(runner, {"dhcpd"});
  ASSERT_FALSE(done.has_value());
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(done.error().message().rfind(": failed to execute 'systemctl start dhcpd': ", 0), 0u)
      << done.error().message();
}

TEST(ServicesTest, CallOrder) {
  struct Case {
    const char* name;
    Status (*operation)(proc::Runner&, const std::vector<std::string>&);
    // Given without the program name, for example "stop a", as the script compares it with its
    // arguments joined by blanks. An empty value matches no call here, since each has two
    // arguments.
    const char* failing;  // the "systemctl" call that fails, or ""
    Calls calls;
    bool ok;
  };
  const Case cases[] = {
      {"start all before enabling any",
       SystemCtlStartAndEnable,
       "",
       {"systemctl start a", "systemctl start b", "systemctl enable a", "systemctl enable b"},
       true},
      {"stop all before disabling any",
       SystemCtlStopAndDisable,
       "",
       {"systemctl stop a", "systemctl stop b", "systemctl disable a", "systemctl disable b"},
       true},
      {"a failed stop ends everything",
       SystemCtlStopAndDisable,
       "stop a",
       {"systemctl stop a"},
       false},
      {"a failed enable stops the list",
       SystemCtlEnable,
       "enable a",
       {"systemctl enable a"},
       false},
      {"disable", SystemCtlDisable, "", {"systemctl disable a", "systemctl disable b"}, true},
      {"stop", SystemCtlStop, "", {"systemctl stop a", "systemctl stop b"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, as the recorded calls would otherwise add up from one case to the
    // next.
    testing::StubPrograms stubs;
    stubs.Add("systemctl", std::string("[ \"$*\" = '") + c.failing + "' ] && exit 1; exit 0");
    auto done = c.operation(runner, {"a", "b"});
    EXPECT_EQ(done.has_value(), c.ok);
    EXPECT_EQ(stubs.Calls(), c.calls);
    if (!c.ok) {
      // The failing cases are a stop and an enable, so the message starts right away with the
      // failed command and has no journal before it.
      EXPECT_EQ(done.error().message().rfind(
                    std::string("failed to execute 'systemctl ") + c.failing + "': ", 0),
                0u);
    }
  }
}

TEST(ServicesTest, EmptyListDoesNothing) {
  testing::StubPrograms stubs;
  stubs.Add("systemctl");
  EXPECT_TRUE(SystemCtlStartAndEnable(runner, {}).has_value());
  EXPECT_TRUE(SystemCtlStopAndDisable(runner, {}).has_value());
  EXPECT_TRUE(stubs.Calls().empty());
}

TEST(ServicesTest, JournalCtl) {
  testing::StubPrograms stubs;
  stubs.Add("journalctl", "echo line");
  auto empty_name = JournalCtl(runner, {"a", "", "b"});
  ASSERT_FALSE(empty_name.has_value());
  EXPECT_EQ(empty_name.error().message(), "empty service name");
  EXPECT_TRUE(stubs.Calls().empty());

  auto journal = JournalCtl(runner, {"mariadb"});
  ASSERT_TRUE(journal.has_value()) << journal.error().message();
  EXPECT_EQ(*journal, "line\n");
  EXPECT_EQ(stubs.Calls(), Calls{"journalctl -n 30 --no-pager --unit mariadb"});
}

}  // namespace
}  // namespace zelvora::host
