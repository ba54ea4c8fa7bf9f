// The one-statement runner and the SQL-mode check against a real server on a
// private socket: the exact messages of each failure, with the password masked
// wherever the client's error or the statement would show it.
#include "db/execute.h"

#include <gtest/gtest.h>

#include <string>

#include "db/engine.h"
#include "db/literal.h"
#include "support/mariadb_server.h"

namespace zelvora::db {
namespace {

using testing::MariadbServer;

// Holds letters and digits alone because the tests paste it unescaped into SQL literals, a
// backquoted name and connection strings. It is long and distinctive, so finding it in an error
// message can only mean that masking missed it.
constexpr std::string_view kPassword = "S3cretPassw0rdS3cretPassw0rdXy";

class ExecuteTest : public ::testing::Test {
 protected:
  // A skip raised here keeps the test body from running, so a machine without a usable server
  // reports a skip and not a failure. Sql hands back the statement's output, and the empty string
  // means that the account was set up without complaint.
  void SetUp() override {
    if (!server_.unavailable().empty()) GTEST_SKIP() << server_.unavailable();
    ASSERT_EQ(server_.Sql(std::string("CREATE DATABASE panel; CREATE USER panel@localhost "
                                      "IDENTIFIED BY '") +
                          std::string(kPassword) + "'; GRANT ALL ON *.* TO panel@localhost"),
              "");
  }
  // Builds user:password@unix(socket)/database. The password is a parameter so that one case can
  // log in with a wrong one while the rest stays valid.
  std::string PanelDsn(std::string_view password = kPassword) const {
    return "panel:" + std::string(password) + "@unix(" + server_.socket() + ")/panel";
  }

  // Google Test constructs a new fixture for each test. SetUp relies on that: its CREATE DATABASE
  // has no IF NOT EXISTS, and one test changes a global setting and stops the server.
  MariadbServer server_;
};

TEST_F(ExecuteTest, RunsOneStatementPerCallAndReadsRowsAsText) {
  ASSERT_TRUE(DbExecuteDsn("CREATE TABLE t (v varchar(100), n int)", PanelDsn()));
  // Every character that could end a literal goes in through the one escaping function.
  const std::string hostile = "o'brien\\'); DROP TABLE t; -- \"x\"";
  // The value holds a quote and also a backslash directly before a quote. Were only quotes
  // escaped, \' would become \\', an escaped backslash followed by a quote that closes the
  // literal. Escaping both gives \\\' and the text stays data.
  ASSERT_TRUE(
      DbExecuteDsn("INSERT INTO t VALUES ('" + EscapeLiteral(hostile) + "', NULL)", PanelDsn()));
  auto rows = DbQueryDsn("SELECT v, n FROM t", PanelDsn());
  ASSERT_TRUE(rows) << rows.error().message();
  // Fatal, because the next lines index the first row.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0], hostile);
  // SQL NULL arrives as an empty optional, which keeps it apart from an empty string.
  EXPECT_EQ((*rows)[0][1], std::nullopt);
  // Two statements in one call are refused by the server: one statement per call.
  auto two = DbExecuteDsn("SELECT 1; DROP TABLE t", PanelDsn());
  ASSERT_FALSE(two);
  // The table still holding its row shows that the DROP after the semicolon did not run. The count
  // is read through the server helper, not through the code under test.
  EXPECT_EQ(server_.Sql("SELECT COUNT(*) FROM panel.t"), "1\n");
}

TEST_F(ExecuteTest, EachFailureHasItsMessageWithThePasswordMasked) {
  const std::string socket = server_.socket();
  struct Case {
    const char* name;
    std::string query;
    std::string dsn;
    std::string message;
  };
  // The first four cases fail on the way to a session, the last two in the statement itself. In
  // the last one the password serves as a table name, so it turns up both in the quoted statement
  // and in the server's own error, and both places must show ******.
  const Case cases[] = {
      {"malformed connection string", "SELECT 1", "panel:" + std::string(kPassword) + "@/panel",
       "Failed to connect to the database: invalid connection string: no \"@unix(\" after the "
       "user name"},
      {"wrong password", "SELECT 1", PanelDsn("Wr0ngPassw0rd"),
       "Connection to the database has been lost: Error 1045 (28000): Access denied for user "
       "'panel'@'localhost' (using password: YES)"},
      {"no server on the socket", "SELECT 1",
       "panel:" + std::string(kPassword) + "@unix(" + socket + ".none)/panel",
       "Connection to the database has been lost: Error 2002 (HY000): Can't connect to local "
       "server through socket '" +
           socket + ".none' (2)"},
      {"unknown database", "SELECT 1",
       "panel:" + std::string(kPassword) + "@unix(" + socket + ")/nosuchdb",
       "Connection to the database has been lost: Error 1049 (42000): Unknown database "
       "'nosuchdb'"},
      {"statement fails, quoting the password",
       "GRANT ALL ON *.* TO x IDENTIFIED BY '" + std::string(kPassword) + "' WITH GRANT OPT",
       PanelDsn(),
       "Failed to execute SQL-query GRANT ALL ON *.* TO x IDENTIFIED BY '******' WITH GRANT OPT: "
       "Error 1064 (42000): You have an error in your SQL syntax; check the manual that "
       "corresponds to your MariaDB server version for the right syntax to use near 'OPT' at "
       "line 1"},
      {"client error echoing the password", "SELECT * FROM `" + std::string(kPassword) + "`",
       PanelDsn(),
       "Failed to execute SQL-query SELECT * FROM `******`: Error 1146 (42S02): Table "
       "'panel.******' doesn't exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = DbExecuteDsn(c.query, c.dsn);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), c.message);
    // An error can wrap another one as its cause, so a masked outer message is not enough: the
    // whole chain is searched for the password.
    for (const Error* e = &run.error(); e != nullptr; e = e->cause()) {
      EXPECT_EQ(e->message().find(kPassword), std::string::npos) << e->message();
    }
  }
}

TEST_F(ExecuteTest, SqlModeCheckRefusesOnlyStrictTransTables) {
  struct Case {
    std::string_view mode;
    bool passes;
  };
  // STRICT_ALL_TABLES passes, so the check must match the full mode name and not just the word
  // STRICT. The last case puts the refused mode second in the list, which a comparison with the
  // whole setting would miss.
  constexpr Case kCases[] = {
      {"ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION", true},
      {"", true},
      {"STRICT_ALL_TABLES", true},
      {"STRICT_TRANS_TABLES", false},
      {"NO_ENGINE_SUBSTITUTION,STRICT_TRANS_TABLES", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    // A global sql_mode applies to sessions opened after the change, so it has to be set before
    // the check connects. Each round replaces the whole value, which keeps the cases independent.
    ASSERT_EQ(server_.Sql("SET GLOBAL sql_mode='" + std::string(c.mode) + "'"), "");
    auto checked = ValidateSQLModeWith(server_.RootDsn());
    if (c.passes) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(),
                "Incompatible SQL-mode: STRICT_TRANS_TABLES. Please disable this mode permanently "
                "and restart the installation");
    }
  }
  // Comes last because the cases above need a running server. The socket path is still asked for
  // afterwards, to build the expected message.
  server_.Stop();
  auto stopped = ValidateSQLModeWith(server_.RootDsn());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "Connection to the database has been lost: Error 2002 (HY000): Can't connect to local "
            "server through socket '" +
                server_.socket() + "' (2)");
}

}  // namespace
}  // namespace zelvora::db
