// The texts of the statements the steps send, where a fault would show as a
// wrong text rather than a failing server: the root password statement of
// servers before 10.4, version detection, literal escaping and the values of
// the first rows.
#include <gtest/gtest.h>

#include <chrono>

#include "db/configure.h"
#include "db/engine.h"
#include "db/literal.h"
#include "db/post_install.h"
#include "db/schema.h"
#include "db/schema_statements.h"

namespace zelvora::db {
namespace {

TEST(StatementsTest, RootPasswordStatementOfOlderServersIsTheAccountTableUpdate) {
  EXPECT_EQ(UpdateRootPasswordStatement("Pw0"),
            "UPDATE user SET password=PASSWORD('Pw0') WHERE user='root' OR password=''");
  EXPECT_EQ(AlterUserPasswordStatement("o'k\\", "local'host", "Pw0"),
            "ALTER USER 'o\\'k\\\\'@'local\\'host' IDENTIFIED BY 'Pw0'");
}

TEST(StatementsTest, AccountTableIsAViewFrom104On) {
  struct Case {
    std::string_view version;
    bool view;
  };
  // Major and minor have to be compared as numbers: as text, 10.11 would sort before 10.4. In
  // 5.5.68 the minor number is above 4 but the major one is below 10, so it is no view. A text
  // without a minor number, or without any number, counts as no view.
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

TEST(StatementsTest, EscapeLiteralPutsABackslashBeforeQuotesAndBackslashes) {
  EXPECT_EQ(EscapeLiteral("plain-host.example"), "plain-host.example");
  // The double quote stays as it is, since the literals are enclosed in single quotes. The input
  // o'brien\x"y gains two backslashes, one before the quote and one before the backslash.
  EXPECT_EQ(EscapeLiteral("o'brien\\x\"y"), "o\\'brien\\\\x\"y");
  EXPECT_EQ(EscapeLiteral("'); DROP TABLE nodes; --"), "\\'); DROP TABLE nodes; --");
}

TEST(StatementsTest, PostInstallationStatementsInOrderWithValuesEscaped) {
  const std::vector<std::string> want = {
      "UPDATE nodes SET ip = '192.0.2.10' WHERE nodeid ='1'",
      "UPDATE nodes SET hostname = 'mn\\'1' WHERE nodeid ='1'",
      "UPDATE configuration SET clienttemplate2 = 'bootstrap'",
      "UPDATE configuration SET clientmobile = '0'",
      "UPDATE nodes SET osversion = '8.5'",
  };
  // The values are given by position: address, host name, system version. Comparing whole vectors
  // fixes the number and order of the statements as well as their texts, and mn'1 must arrive as
  // mn\'1.
  EXPECT_EQ(PostInstallationStatements({"192.0.2.10", "mn'1", "8.5"}), want);
}

TEST(StatementsTest, AdministratorPasswordIsStoredAsItsSha1Digest) {
  EXPECT_EQ(Sha1Hex("admin"), "d033e22ae348aeb5660fc2140aec35850c4da997");
  // This form takes no session, so the name is escaped without a connection and the text can be
  // checked on a machine without a server.
  EXPECT_EQ(InsertAdmStatement("ad'min", "admin"),
            "INSERT INTO administrators (adminid, username, password, emailaddress, firstname, "
            "lastname, status, loginalert, created) VALUES (1, 'ad\\'min', "
            "'d033e22ae348aeb5660fc2140aec35850c4da997', '', '', '', 'Active', 1, 0)");
}

// 18 tables with a DROP and a CREATE each, plus an INSERT for three of them, give 39 statements.
TEST(StatementsTest, SchemaIsThirtyNineStatementsDropCreateInsertPerTable) {
  const std::vector<std::string> statements = InitialSchemaStatements();
  ASSERT_EQ(statements.size(), 39u);
  const std::vector<std::string> tables = {"administrators",
                                           "adminlog",
                                           "authenticationlog",
                                           "bandwidthstatistics",
                                           "clientlog",
                                           "clients",
                                           "configuration",
                                           "ipaddresses",
                                           "ipblocknodes",
                                           "ipblocks",
                                           "links",
                                           "nodes",
                                           "plans",
                                           "resellerapi",
                                           "systemmessages",
                                           "templates",
                                           "vservers",
                                           "vzdata"};
  // Collects entries such as "drop links" in the order the statements come, leaving column
  // definitions and row values out of the comparison.
  std::vector<std::string> order;
  for (const std::string& s : statements) {
    const std::string_view kDrop = "DROP TABLE IF EXISTS ";
    const std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
    const std::string_view kInsert = "INSERT INTO ";
    if (s.starts_with(kDrop)) {
      order.push_back("drop " + s.substr(kDrop.size()));
    } else if (s.starts_with(kCreate)) {
      // Takes the text between the prefix and the next blank. Without such a blank the length
      // would be huge, and substr would simply stop at the end of the statement.
      order.push_back("create " +
                      s.substr(kCreate.size(), s.find(' ', kCreate.size()) - kCreate.size()));
      EXPECT_TRUE(s.ends_with(") ENGINE=MyISAM DEFAULT CHARSET=latin1")) << s;
    } else {
      // Fatal, because the name is cut out on the assumption that this prefix is there.
      ASSERT_TRUE(s.starts_with(kInsert)) << s;
      order.push_back("insert " +
                      s.substr(kInsert.size(), s.find(' ', kInsert.size()) - kInsert.size()));
    }
  }
  std::vector<std::string> want;
  for (const std::string& t : tables) {
    want.push_back("drop " + t);
    want.push_back("create " + t);
    // The three tables that receive first rows. Their INSERT has to follow directly after their
    // own CREATE, not at the end of the whole schema.
    if (t == "administrators" || t == "configuration" || t == "nodes")
      want.push_back("insert " + t);
  }
  EXPECT_EQ(order, want);
  EXPECT_EQ(kLocalNodeFiller.size(), 20u);
}

TEST(StatementsTest, DataDirectoryIsMovedAsideUnderItsUtcTime) {
  using namespace std::chrono;
  const sys_seconds when = sys_days{2026y / December / 5} + 7h + 8min + 9s;
  // The added 999 ms must be cut off, not rounded: the name ends in 070809Z, where rounding would
  // give 070810Z.
  EXPECT_EQ(MovedAsidePath("/var/lib/mysql", when + 999ms),
            "/var/lib/mysql.before-zelvora-20261205T070809Z");
}

}  // namespace
}  // namespace zelvora::db
