// The database account step's one program run through a runner: mysqladmin
// gives root the new password as root, with the password marked secret, and a
// failure says so without the password, even where the program repeats it.
// Then the database steps of a management node one after the other on a real
// server, their files in a host's tree: the account, the credentials file, the
// schema through it, and the node's values.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <variant>
#include <vector>

#include "base/gotext.h"
#include "db/credentials.h"
#include "db/schema.h"
#include "install/db_configure.h"
#include "install/db_post_install.h"
#include "install/host_tree.h"
#include "proc/runner.h"
#include "support/mariadb_server.h"
#include "support/recording_runner.h"

namespace zelvora::install {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Records the commands and fails each, echoing its arguments on both streams
// as a client complaining about its command line would.
class EchoingRunner final : public proc::Runner {
 public:
  std::vector<testing::RecordedRun> runs;

 private:
  proc::RunResult Execute(const proc::Command& command, const proc::RunPolicy& policy) override {
    runs.push_back({command, policy});
    const std::string echoed = proc::CommandText(command.program, command.args);
    return {Fail(proc::RunFailure(command, policy, "out: " + echoed, "err: " + echoed,
                                  gotext::WaitStatusText(1 << 8))),
            1};
  }
};

TEST(RecordedDbConfigureTest, RootPasswordIsSecretToLogAndMessage) {
  EchoingRunner runner;
  NodeState state{.runner = runner};
  const Status done = DbConfigure(state);
  ASSERT_EQ(runner.runs.size(), 1u);
  const auto& [mysqladmin, policy] = runner.runs[0];
  EXPECT_EQ(mysqladmin.program, kMysqladminPath);
  ASSERT_EQ(mysqladmin.args.size(), 4u);
  const std::string password = mysqladmin.args[3];
  EXPECT_THAT(mysqladmin.args, ElementsAre("-u", "root", "password", password));
  EXPECT_EQ(password.size(), 30u);
  EXPECT_EQ(policy.secrets, proc::Secrets::kValues);
  EXPECT_THAT(policy.secret_values, ElementsAre(password));
  EXPECT_FALSE(policy.logged);
  EXPECT_TRUE(std::holds_alternative<proc::RootCredentials>(policy.credentials));
  EXPECT_EQ(policy.wording, proc::FailureWording::kDatabaseTool);
  EXPECT_EQ(policy.limit, proc::kRootRunTimeLimit);

  // The program's name stands for the command; what it wrote keeps its words
  // with the password masked.
  ASSERT_FALSE(done);
  const std::string message = done.error().message();
  EXPECT_THAT(message, Not(HasSubstr(password)));
  EXPECT_EQ(message,
            "Failed to set password for MySQL user \"root\": failed '/usr/bin/mysqladmin' with "
            "stdErr: 'err: /usr/bin/mysqladmin -u root password ******', stdOut: 'out: "
            "/usr/bin/mysqladmin -u root password ******', exitStatus: 'exit status 1'");
}

// mysqladmin on the test's server: the password it is given becomes root's.
// Nothing else is run.
class MysqladminOnServer final : public proc::Runner {
 public:
  explicit MysqladminOnServer(const testing::MariadbServer& server) : server_(server) {}
  std::vector<std::string> lines;

 private:
  proc::RunResult Execute(const proc::Command& command, const proc::RunPolicy&) override {
    lines.push_back(proc::CommandText(command.program, command.args));
    if (command.program != kMysqladminPath || command.args.size() != 4) return {"", 0};
    const std::string out = server_.Sql(
        fmt::format("SET PASSWORD FOR 'root'@'localhost' = PASSWORD('{}');", command.args[3]));
    if (out.starts_with("ERROR")) return {Fail(out), 1};
    return {"", 0};
  }

  const testing::MariadbServer& server_;
};

TEST(RecordedDbStepsTest, AccountSchemaAndNodeValuesOnARealServer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the credentials file to a group";
  testing::MariadbServer server;
  if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
  testing::HostTree tree;
  tree.Write("/etc/passwd", "zelvora:x:4320:4321::/usr/local/zelvora:/sbin/nologin\n");
  tree.Write("/etc/os-release", "NAME=\"AlmaLinux\"\nVERSION_ID=\"8.9\"\n");
  tree.Dir("/usr/local/zelvora");
  MysqladminOnServer runner(server);
  NodeState state = tree.State(runner);
  state.database.socket = server.socket();

  ASSERT_TRUE(DbConfigure(state));
  EXPECT_EQ(runner.lines.size(), 1u);
  // The credentials file in the tree: root's and the panel's group's, and the
  // panel's account logs in with it.
  const std::string credentials = tree.Path(db::kCredentialsFile);
  struct stat st {};
  ASSERT_EQ(::stat(credentials.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 4321u);
  auto creds = db::DbGetCredentials(tree.root());
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(creds->user.size(), static_cast<std::size_t>(db::kUserLength));
  EXPECT_EQ(creds->password.size(), static_cast<std::size_t>(db::kPasswordLength));

  // The schema through the credentials file, then the columns the panel's
  // updater adds, then the node's own values.
  ASSERT_TRUE(db::DbApplyInitialSchema(state.database, state.root));
  auto panel = db::OpenPanelSession(state.database, state.root);
  ASSERT_TRUE(panel) << panel.error().message();
  for (const char* statement :
       {"ALTER TABLE nodes ADD osversion varchar(50) NOT NULL DEFAULT ''",
        "ALTER TABLE configuration ADD clienttemplate2 varchar(100) NOT NULL DEFAULT 'default'",
        "ALTER TABLE configuration ADD clientmobile int(1) NOT NULL DEFAULT '1'"}) {
    ASSERT_TRUE(panel->Execute(statement)) << statement;
  }
  auto address = DbPostInstallationChanges(state);
  ASSERT_TRUE(address) << address.error().message();
  auto node = panel->Query("SELECT ip, osversion FROM nodes WHERE nodeid = '1'");
  ASSERT_TRUE(node) << node.error().message();
  ASSERT_EQ(node->size(), 1u);
  EXPECT_EQ((*node)[0][0], *address);
  EXPECT_EQ((*node)[0][1], "8.9") << "the tree's os-release, not the host's";
  auto settings = panel->Query("SELECT clienttemplate2, clientmobile FROM configuration");
  ASSERT_TRUE(settings) << settings.error().message();
  ASSERT_EQ(settings->size(), 1u);
  EXPECT_EQ((*settings)[0][0], "bootstrap");
  EXPECT_EQ((*settings)[0][1], "0");
}

}  // namespace
}  // namespace zelvora::install
