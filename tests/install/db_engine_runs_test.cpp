// The database engine step through a recording runner, its files in a host's
// tree below a temporary directory: the leftovers removed, an earlier data directory kept
// aside, the option files written around the install, and the failure of each
// call in the step's words. A real server stands in for the one the restart
// brings up, so the SQL-mode check at the end runs for real.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fs/files.h"
#include "install/db_engine.h"
#include "install/host_tree.h"
#include "support/mariadb_server.h"
#include "support/recording_runner.h"
#include "support/step_calls.h"

namespace zelvora::install {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::NamesIn;
using testing::ReadFile;
using testing::RecordingRunner;
using ::testing::StartsWith;
using testing::StreamFailed;
using testing::SystemCtlFailed;

// A host's tree with the server's directories, and a socket nothing listens on.
struct FakeServerHost {
  FakeServerHost() {
    for (std::string_view dir : {"/etc/my.cnf.d", "/root", "/var/lib"}) tree.Dir(dir);
  }
  std::string Path(std::string_view absolute) const { return tree.Path(absolute); }
  NodeState State(proc::Runner& runner) const {
    NodeState state = tree.State(runner);
    state.database.socket = socket;
    return state;
  }
  testing::HostTree tree;
  std::string socket = tree.Path("/nothing-listens.sock");
};

const std::string kInstall = "dnf --assumeyes install mariadb-server";
const std::string kRestart = "systemctl restart mariadb";
const std::string kEnable = "systemctl enable mariadb";
const std::string kJournal = "journalctl -n 30 --no-pager --unit mariadb";

// The server's SQL mode once the restart has read the panel's option file.
std::string ModeOfTheOptionFile() {
  constexpr std::string_view kKey = "sql_mode=";
  const std::string_view lines = kMariadbZelvoraConfigLines;
  const std::size_t at = lines.find(kKey) + kKey.size();
  return std::string(lines.substr(at, lines.find('\n', at) - at));
}

TEST(RecordedDbEngineTest, CallsAndTheirFailures) {
  testing::MariadbServer server;
  if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
  const std::string forbidden_mode =
      "Incompatible SQL-mode: STRICT_TRANS_TABLES. Please disable this mode permanently and "
      "restart the installation";
  // How the server answers the SQL-mode check after the restart.
  enum class Server { kAsConfigured, kStrict, kNone };
  struct Case {
    std::string failing;  // "" for none
    Server server;
    std::vector<std::string> calls;
    std::string message;  // "" for success (or for no server: its connection error)
    bool zelvora_cnf_written;
  };
  const Case cases[] = {
      {"", Server::kAsConfigured, {kInstall, kRestart, kEnable}, "", true},
      // A mode the option file did not take away (another file sets it).
      {"", Server::kStrict, {kInstall, kRestart, kEnable}, forbidden_mode, true},
      // No server answers on the socket.
      {"", Server::kNone, {kInstall, kRestart, kEnable}, "", true},
      {kInstall,
       Server::kAsConfigured,
       {kInstall},
       "Failed to install mariadb-server: " + StreamFailed(kInstall),
       false},
      {kRestart,
       Server::kAsConfigured,
       {kInstall, kRestart, kJournal},
       "Failed to restart mariadb: : " + SystemCtlFailed(kRestart),
       true},
      {kEnable,
       Server::kAsConfigured,
       {kInstall, kRestart, kEnable},
       "Failed to enable mariadb: " + SystemCtlFailed(kEnable),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("failing: " + c.failing + ", server " +
                 std::to_string(static_cast<int>(c.server)));
    FakeServerHost host;
    if (c.server != Server::kNone) host.socket = server.socket();
    const std::string mode =
        c.server == Server::kStrict ? "STRICT_TRANS_TABLES" : ModeOfTheOptionFile();
    ASSERT_EQ(server.Sql(fmt::format("SET GLOBAL sql_mode = '{}';", mode)), "");
    RecordingRunner runner;
    if (!c.failing.empty()) runner.On(c.failing, testing::kBoom);
    NodeState state = host.State(runner);
    const Status done = DbInstallEngine(state);
    EXPECT_THAT(runner.Lines(), ElementsAreArray(c.calls));
    std::string expected = c.message;
    if (c.server == Server::kNone) {
      expected = fmt::format(
          "Connection to the database has been lost: Error 2002 (HY000): Can't connect to local "
          "server through socket '{}' (2)",
          host.socket);
    }
    if (expected.empty()) {
      EXPECT_TRUE(done) << done.error().message();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), expected);
    }
    // The server's option file is written before the install, the panel's after it.
    EXPECT_EQ(ReadFile(host.Path(kMyCnfPath)), std::string(kMariadbConfigLines) + "\n");
    EXPECT_EQ(fs::Exists(host.Path(kZelvoraCnfPath)), c.zelvora_cnf_written);
    if (c.zelvora_cnf_written) {
      EXPECT_EQ(ReadFile(host.Path(kZelvoraCnfPath)),
                std::string(kMariadbZelvoraConfigLines) + "\n");
    }
  }
}

TEST(RecordedDbEngineTest, EarlierInstallationIsClearedAndItsDataKept) {
  FakeServerHost host;
  host.tree.Write(kMyCnfPath, "[mysqld]\nsql_mode=STRICT_TRANS_TABLES\n");
  host.tree.Write(kRootMyCnfPath, "[client]\npassword=old\n");
  host.tree.Write("/var/lib/mysql/ibdata1", "someone's databases");
  RecordingRunner runner;
  NodeState state = host.State(runner);
  EXPECT_FALSE(DbInstallEngine(state));  // no server to ask
  EXPECT_FALSE(fs::Exists(host.Path(kRootMyCnfPath)));
  EXPECT_EQ(ReadFile(host.Path(kMyCnfPath)), std::string(kMariadbConfigLines) + "\n");
  // The data directory is kept under a new name beside it, whole; a fresh one
  // is the server's to make.
  std::vector<std::string> aside;
  for (const std::string& name : NamesIn(host.Path("/var/lib"))) {
    if (name.starts_with("mysql.before-zelvora-")) aside.push_back(name);
  }
  ASSERT_THAT(aside, ElementsAre(StartsWith("mysql.before-zelvora-")));
  EXPECT_EQ(ReadFile(host.Path("/var/lib/" + aside[0] + "/ibdata1")), "someone's databases");
  EXPECT_FALSE(fs::Exists(host.Path(kMariadbDataDir)));

  // A name taken beside it stops the step before any call: nothing is
  // written over it, and the data stay where they are.
  FakeServerHost taken;
  RecordingRunner none;
  NodeState taken_state = taken.State(none);
  taken_state.now = [] {
    return std::chrono::system_clock::time_point(std::chrono::hours(500000));
  };
  taken.tree.Dir(kMariadbDataDir);
  taken.tree.Dir(MovedAsidePath(kMariadbDataDir, taken_state.now()));
  const Status done = DbInstallEngine(taken_state);
  ASSERT_FALSE(done);
  EXPECT_THAT(
      done.error().message(),
      ::testing::MatchesRegex("Failed to move .*/mysql aside to .*/"
                              "mysql.before-zelvora-20270115T080000Z: rename .*: file exists"));
  EXPECT_TRUE(fs::Exists(taken.Path(kMariadbDataDir)));
  EXPECT_TRUE(none.Lines().empty());
}

}  // namespace
}  // namespace zelvora::install
