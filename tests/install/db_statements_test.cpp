// The database steps' statements: their texts in the default SQL mode, what a
// real server makes of them with hostile values under the default mode and
// under NO_BACKSLASH_ESCAPES, and the moved-aside data directory's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "install/db_configure.h"
#include "install/db_engine.h"
#include "install/db_post_install.h"
#include "support/mariadb_server.h"

namespace zelvora::install {
namespace {

using db::Row;
using db::Session;

TEST(DbStatementsTest, AccountTableIsAViewFrom104On) {
  struct Case {
    std::string_view version;
    bool view;
  };
  constexpr Case kCases[] = {
      {"10.3.39-MariaDB", false},
      {"10.4.0-MariaDB", true},
      {"10.11.6-MariaDB-0+deb12u1", true},
      {"11.4.2-MariaDB", true},
      {"5.5.68-MariaDB", false},
      {"10.2", false},
      {"", false},
      {"MariaDB", false},
      {"10", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(AccountTableIsView(c.version), c.view);
  }
}

// The name says UTC: a host whose local time is nine hours ahead must not
// show that in it.
TEST(DbStatementsTest, DataDirectoryIsMovedAsideUnderItsUtcTime) {
  using namespace std::chrono;
  const char* before = std::getenv("TZ");
  // The value is copied because the setenv below may replace the storage that getenv points into.
  // An absent variable stays distinct from an empty one, so the restoring step can unset it again.
  const std::optional<std::string> saved =
      before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  // In Tokyo this instant is 05:08:09 on 6 December, so a local time would show in both the date
  // and the hour.
  const sys_seconds when = sys_days{2026y / December / 5} + 20h + 8min + 9s;
  // The extra 999ms shows that a fraction of a second is cut off and not rounded up: 09.999 still
  // gives 09 in the name.
  const std::string moved = MovedAsidePath("/var/lib/mysql", when + 999ms);
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(moved, "/var/lib/mysql.before-zelvora-20261205T200809Z");
}

// GoogleTest builds a new fixture for each test, so each has its own server object, and a global
// SQL mode set in one test is not meant to reach the next.
class DbStatementsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so the tests need no check of their
    // own for a host without a server.
    if (!server_.unavailable().empty()) GTEST_SKIP() << server_.unavailable();
    // The columns named c are witnesses: no statement under test names them, so a value that
    // breaks out of its quotes and assigns c=1 shows up as something other than 0.
    ASSERT_EQ(server_.Sql("CREATE DATABASE panel; "
                          "CREATE TABLE panel.nodes (nodeid int, ip varchar(100) NOT NULL "
                          "DEFAULT '', hostname varchar(100) NOT NULL DEFAULT '', osversion "
                          "varchar(100) NOT NULL DEFAULT '', c int NOT NULL DEFAULT 0); "
                          "CREATE TABLE panel.configuration (clienttemplate2 varchar(100) NOT "
                          "NULL DEFAULT 'default', clientmobile int NOT NULL DEFAULT 1, c int NOT "
                          "NULL DEFAULT 0)"),
              "");
  }
  // Each call makes a new connection over the server's socket. That matters after SET GLOBAL
  // sql_mode, which sessions already open do not pick up.
  Result<Session> Open(const std::string& user, const std::string& database,
                       const std::string& password = "") const {
    return Session::Open({.user = user, .database = database, .password = password},
                         {.socket = server_.socket(), .timeouts = {}});
  }

  testing::MariadbServer server_;
};

TEST_F(DbStatementsServerTest, TextsInTheDefaultModeReadAsTheyAlwaysDid) {
  auto session = Open("root", "mysql");
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(UpdateRootPasswordStatement(*session, "Pw0"),
            "UPDATE user SET password=PASSWORD('Pw0') WHERE user='root' OR password=''");
  EXPECT_EQ(AlterUserPasswordStatement(*session, "o'k\\", "local'host", "Pw0"),
            "ALTER USER 'o\\'k\\\\'@'local\\'host' IDENTIFIED BY 'Pw0'");
  // The comparison covers the order too. The two node addresses are limited to node 1, while the
  // configuration and osversion updates have no WHERE and so reach all rows of their tables.
  const std::vector<std::string> post = {
      "UPDATE nodes SET ip = '192.0.2.10' WHERE nodeid ='1'",
      "UPDATE nodes SET hostname = 'mn\\'1' WHERE nodeid ='1'",
      "UPDATE configuration SET clienttemplate2 = 'bootstrap'",
      "UPDATE configuration SET clientmobile = '0'",
      "UPDATE nodes SET osversion = '8.5'",
  };
  EXPECT_EQ(PostInstallationStatements(*session, {"192.0.2.10", "mn'1", "8.5"}), post);
  // The account is a quoted string but the database is an identifier in backticks, so the two
  // follow different quoting rules.
  const std::vector<std::string> accounts = {
      "DROP DATABASE IF EXISTS test",
      "FLUSH PRIVILEGES",
      "GRANT CREATE, DROP ON *.* TO 'u1'@localhost IDENTIFIED BY 'Pw0' WITH GRANT OPTION",
      "GRANT ALL PRIVILEGES ON *.* TO 'u1'@localhost IDENTIFIED BY 'Pw0' WITH GRANT OPTION",
      "CREATE DATABASE `d_1`",
  };
  auto built = AccountStatements(*session, "u1", "Pw0", "d_1");
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(*built, accounts);
  // The last pattern is test\\_% once C++ has read it, which the server in its default mode reads
  // as test\_%, the name under which the wildcard grant is stored.
  EXPECT_EQ(AnonymousAccessStatements(*session, {"localhost", "node'1"}),
            (std::vector<std::string>{
                "DROP USER ''@'localhost'",
                "DROP USER ''@'node\\'1'",
                "DELETE FROM mysql.db WHERE Db = 'test' OR Db = 'test\\\\_%'",
            }));
}

// What a fresh server of RHEL's packaging has: anonymous accounts, one of them
// with a password as the root password statement leaves it, and grants to
// anyone on the test database and on test_ names. The statements leave none of
// them, whatever the SQL mode, and no grant on other databases goes.
TEST_F(DbStatementsServerTest, AnonymousAccountsAndTestGrantsGoInEverySqlMode) {
  // CHAR(92) supplies the backslash so that the planted name is test\_% in both modes. The grant
  // on testing is the control: its name also begins with test, yet it must survive. The flush is
  // needed because the server does not notice direct inserts into its grant tables.
  constexpr std::string_view kPlant =
      "CREATE USER ''@'localhost'; CREATE USER ''@'node1.simhost.test' IDENTIFIED BY 'Pw0'; "
      "INSERT INTO mysql.db (Host, Db, User, Select_priv) VALUES ('%', 'test', '', 'Y'), "
      "('%', CONCAT('test', CHAR(92), '_%'), '', 'Y'), ('localhost', 'testing', 'kept', 'Y'); "
      "FLUSH PRIVILEGES";
  // The default mode has to come first, since the other round adds its mode to the global setting
  // and nothing takes it away again.
  for (const bool no_backslash_escapes : {false, true}) {
    SCOPED_TRACE(no_backslash_escapes ? "NO_BACKSLASH_ESCAPES" : "default");
    if (no_backslash_escapes) {
      ASSERT_EQ(
          server_.Sql("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')"),
          "");
    }
    // CREATE USER refuses an account that exists, so the second round also depends on the first
    // having removed both.
    ASSERT_EQ(server_.Sql(kPlant), "");
    ASSERT_EQ(server_.Sql("SELECT COUNT(*) FROM mysql.db WHERE User = ''"), "2\n");
    auto session = Open("root", "mysql");
    ASSERT_TRUE(session) << session.error().message();
    auto hosts = session->Query(kAnonymousAccountsQuery);
    ASSERT_TRUE(hosts) << hosts.error().message();
    std::vector<std::string> names;
    for (const Row& row : *hosts) names.push_back(row.at(0).value_or("NULL"));
    // Sorting keeps the check independent of the order in which the server returns the accounts.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"localhost", "node1.simhost.test"}));
    for (const std::string& statement : AnonymousAccessStatements(*session, names)) {
      auto run = session->Execute(statement);
      ASSERT_TRUE(run) << statement << ": " << run.error().message();
    }
    // The statements delete from mysql.db directly and do not flush, so the caller must do it
    // before the server stops honouring the deleted grants.
    ASSERT_TRUE(session->Execute("FLUSH PRIVILEGES"));
    // The first SELECT should print nothing, which leaves the kept grant as the whole output.
    EXPECT_EQ(server_.Sql("SELECT CONCAT(User, '@', Host) FROM mysql.user WHERE User = ''; "
                          "SELECT CONCAT(User, '@', Host, ' ', Db) FROM mysql.db"),
              "kept@localhost testing\n");
    // With ''@'localhost' still present, an unknown name without a password would be let in as the
    // anonymous account.
    auto anonymous = Open("nobody_at_all", "mysql");
    EXPECT_FALSE(anonymous);
    // The kept grant must go before the next round, whose INSERT would otherwise collide with the
    // same host, database and user.
    ASSERT_EQ(server_.Sql("DELETE FROM mysql.db; FLUSH PRIVILEGES"), "");
  }
}

TEST_F(DbStatementsServerTest, AccountNamesBeyondLettersDigitsAndUnderscoreAreRefused) {
  auto session = Open("root", "mysql");
  ASSERT_TRUE(session) << session.error().message();
  struct Case {
    std::string user;
    std::string database;
    std::string message;
  };
  // Each case has one bad name beside a good one, so the message must single out the right one. An
  // empty name is refused like one with forbidden characters.
  const Case cases[] = {
      {"a'b", "d", "invalid user name \"a'b\": only letters, digits and _ are allowed"},
      {"u@localhost", "d",
       "invalid user name \"u@localhost\": only letters, digits and _ are allowed"},
      {"u", "d; DROP DATABASE mysql",
       "invalid database name \"d; DROP DATABASE mysql\": only letters, digits and _ are "
       "allowed"},
      {"u", "", "invalid database name \"\": only letters, digits and _ are allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.database);
    auto built = AccountStatements(*session, c.user, "Pw0", c.database);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), c.message);
  }
}

// Each hostile value stays one value, under the server's default mode and
// under NO_BACKSLASH_ESCAPES set globally (as another option file would): the
// post-installation statements store it in node 1 only and touch no other
// column, the panel's account logs in with it as its password, and ALTER
// USER changes the account of that name.
TEST_F(DbStatementsServerTest, HostileValuesStayValuesInEverySqlMode) {
  // Pasted in raw, the third value would close its literal after x, set c to 1 and comment out the
  // WHERE, changing both nodes. The second shows wrong escaping: doubling its backslash is right
  // in the default mode but stores two under NO_BACKSLASH_ESCAPES.
  const std::vector<std::string> values = {"a'b", "a\\b", "x', c=1 #"};
  // These accounts are made before the mode changes, because their escapes read correctly only in
  // the default mode. ALTER USER needs them to exist already.
  ASSERT_EQ(server_.Sql("CREATE USER 'a\\'b'@'localhost', 'a\\\\b'@'localhost', "
                        "'x\\', c=1 #'@'localhost'"),
            "");
  struct Mode {
    const char* name;
    bool no_backslash_escapes;
  };
  constexpr Mode kModes[] = {{"default", false}, {"NO_BACKSLASH_ESCAPES", true}};
  // It runs on across both modes, so the passwords go from Pw1 to Pw6 and none left by an earlier
  // round can match a later search.
  int round = 0;
  for (const Mode& mode : kModes) {
    if (mode.no_backslash_escapes) {
      ASSERT_EQ(
          server_.Sql("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')"),
          "");
    }
    for (const std::string& value : values) {
      SCOPED_TRACE(std::string(mode.name) + ": " + value);
      ++round;
      // Node 2 is there to show updates that spill over, and the configuration row starts from
      // defaults that differ from what the statements write.
      ASSERT_EQ(server_.Sql("DELETE FROM panel.nodes; INSERT INTO panel.nodes (nodeid) VALUES "
                            "(1), (2); DELETE FROM panel.configuration; INSERT INTO "
                            "panel.configuration () VALUES ()"),
                "");
      auto session = Open("root", "panel");
      ASSERT_TRUE(session) << session.error().message();
      // This confirms that the session really runs in the intended mode; otherwise the second half
      // could pass while repeating the first.
      auto sql_mode = session->Query("SELECT @@SESSION.sql_mode LIKE '%NO_BACKSLASH_ESCAPES%'");
      ASSERT_TRUE(sql_mode) << sql_mode.error().message();
      EXPECT_EQ((*sql_mode)[0][0], mode.no_backslash_escapes ? "1" : "0");

      for (const std::string& statement :
           PostInstallationStatements(*session, {value, value, value})) {
        auto run = session->Execute(statement);
        ASSERT_TRUE(run) << run.error().message();
      }
      auto nodes =
          session->Query("SELECT nodeid, ip, hostname, osversion, c FROM nodes ORDER BY nodeid");
      ASSERT_TRUE(nodes) << nodes.error().message();
      // Node 2 gets the osversion as well, since that update has no WHERE, but its address and
      // host name stay empty.
      EXPECT_EQ(*nodes,
                (std::vector<Row>{{"1", value, value, value, "0"}, {"2", "", "", value, "0"}}));
      auto configuration =
          session->Query("SELECT clienttemplate2, clientmobile, c FROM configuration");
      ASSERT_TRUE(configuration) << configuration.error().message();
      EXPECT_EQ(*configuration, (std::vector<Row>{{"bootstrap", "0", "0"}}));

      auto accounts = AccountStatements(*session, "panel_user", value, "panel_db");
      ASSERT_TRUE(accounts) << accounts.error().message();
      for (const std::string& statement : *accounts) {
        auto run = session->Execute(statement);
        ASSERT_TRUE(run) << run.error().message();
      }
      // Logging in with the raw value proves that the server read the GRANT's literal back as
      // exactly that password.
      auto login = Open("panel_user", "panel_db", value);
      EXPECT_TRUE(login) << login.error().message();
      // The account and database must go, as the next value creates both again under the same
      // names.
      ASSERT_EQ(server_.Sql("DROP USER panel_user@localhost; DROP DATABASE panel_db"), "");

      const std::string password = "Pw" + std::to_string(round);
      // Here the value takes the place of the user name, and the password is a plain one that
      // reads the same in either mode.
      auto alter =
          session->Execute(AlterUserPasswordStatement(*session, value, "localhost", password));
      ASSERT_TRUE(alter) << alter.error().message();
      auto changed = session->Query("SELECT User FROM mysql.user WHERE Password = PASSWORD('" +
                                    password + "')");
      ASSERT_TRUE(changed) << changed.error().message();
      // A single row means that the account of exactly this name was changed and no other.
      EXPECT_EQ(*changed, (std::vector<Row>{{value}}));
    }
  }
}

// Random names may start with digits: unquoted, "7E9IGuVKV2RLmDh" lexes as the
// number 7E9 followed by garbage, and "123" is no identifier at all.
TEST_F(DbStatementsServerTest, NamesThatReadAsNumbersStillCreateTheAccountAndDatabase) {
  auto session = Open("root", "mysql");
  ASSERT_TRUE(session) << session.error().message();
  const std::string names[] = {"7E9IGuVKV2RLmDh", "1e5", "123"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto accounts = AccountStatements(*session, name, "Pw0", name);
    ASSERT_TRUE(accounts) << accounts.error().message();
    for (const std::string& statement : *accounts) {
      auto run = session->Execute(statement);
      ASSERT_TRUE(run) << run.error().message();
    }
    auto login = Open(name, name, "Pw0");
    EXPECT_TRUE(login) << login.error().message();
    // The clean-up needs the same quoting as the statements under test, or these names would be
    // read as numbers here too.
    ASSERT_EQ(server_.Sql("DROP USER '" + name + "'@localhost; DROP DATABASE `" + name + "`"), "");
  }
}

}  // namespace
}  // namespace zelvora::install
