// The database engine step through a recording runner, its files in a
// temporary directory: the leftovers removed, an earlier data directory kept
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
#include "support/mariadb_server.h"
#include "support/recording_runner.h"
#include "support/step_calls.h"
#include "support/temp_dir.h"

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
using testing::TempDir;

// The server's files in a temporary directory, and a socket nothing listens on.
struct FakeServerHost {
  FakeServerHost() {
    files.my_cnf = dir.Join("my.cnf");
    files.root_my_cnf = dir.Join("root.my.cnf");
    files.data_dir = dir.Join("mysql");
    files.zelvora_cnf = dir.Join("zelvora.cnf");
    files.endpoint.socket = dir.Join("mysql.sock");
  }
  TempDir dir;
  DbEngineFiles files;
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
    if (c.server != Server::kNone) host.files.endpoint.socket = server.socket();
    const std::string mode =
        c.server == Server::kStrict ? "STRICT_TRANS_TABLES" : ModeOfTheOptionFile();
    ASSERT_EQ(server.Sql(fmt::format("SET GLOBAL sql_mode = '{}';", mode)), "");
    RecordingRunner runner;
    if (!c.failing.empty()) runner.On(c.failing, testing::kBoom);
    const Status done = DbInstallEngineWith(runner, host.files);
    EXPECT_THAT(runner.Lines(), ElementsAreArray(c.calls));
    std::string expected = c.message;
    if (c.server == Server::kNone) {
      expected = fmt::format(
          "Connection to the database has been lost: Error 2002 (HY000): Can't connect to local "
          "server through socket '{}' (2)",
          host.files.endpoint.socket);
    }
    if (expected.empty()) {
      EXPECT_TRUE(done) << done.error().message();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message(), expected);
    }
    // The server's option file is written before the install, the panel's after it.
    EXPECT_EQ(ReadFile(host.files.my_cnf), std::string(kMariadbConfigLines) + "\n");
    EXPECT_EQ(fs::Exists(host.files.zelvora_cnf), c.zelvora_cnf_written);
    if (c.zelvora_cnf_written) {
      EXPECT_EQ(ReadFile(host.files.zelvora_cnf), std::string(kMariadbZelvoraConfigLines) + "\n");
    }
  }
}

TEST(RecordedDbEngineTest, EarlierInstallationIsClearedAndItsDataKept) {
  FakeServerHost host;
  host.dir.WriteFile("my.cnf", "[mysqld]\nsql_mode=STRICT_TRANS_TABLES\n");
  host.dir.WriteFile("root.my.cnf", "[client]\npassword=old\n");
  std::filesystem::create_directory(host.files.data_dir);
  host.dir.WriteFile("mysql/ibdata1", "someone's databases");
  RecordingRunner runner;
  EXPECT_FALSE(DbInstallEngineWith(runner, host.files));  // no server to ask
  EXPECT_FALSE(fs::Exists(host.files.root_my_cnf));
  EXPECT_EQ(ReadFile(host.files.my_cnf), std::string(kMariadbConfigLines) + "\n");
  // The data directory is kept under a new name beside it, whole; a fresh one
  // is the server's to make.
  std::vector<std::string> aside;
  for (const std::string& name : NamesIn(host.dir.path())) {
    if (name.starts_with("mysql.before-zelvora-")) aside.push_back(name);
  }
  ASSERT_THAT(aside, ElementsAre(StartsWith("mysql.before-zelvora-")));
  EXPECT_EQ(ReadFile(host.dir.Join(aside[0] + "/ibdata1")), "someone's databases");
  EXPECT_FALSE(fs::Exists(host.files.data_dir));

  // A name taken beside it stops the step before any call: nothing is
  // written over it, and the data stay where they are.
  FakeServerHost taken;
  taken.files.now = [] {
    return std::chrono::system_clock::time_point(std::chrono::hours(500000));
  };
  std::filesystem::create_directory(taken.files.data_dir);
  std::filesystem::create_directory(MovedAsidePath(taken.files.data_dir, taken.files.now()));
  RecordingRunner none;
  const Status done = DbInstallEngineWith(none, taken.files);
  ASSERT_FALSE(done);
  EXPECT_THAT(
      done.error().message(),
      ::testing::MatchesRegex("Failed to move .*/mysql aside to .*/"
                              "mysql.before-zelvora-20270115T080000Z: rename .*: file exists"));
  EXPECT_TRUE(fs::Exists(taken.files.data_dir));
  EXPECT_TRUE(none.Lines().empty());
}

}  // namespace
}  // namespace zelvora::install
