// The session against a real server on a private socket: statements of a step
// share one connection, and each failure has its exact message with the
// password masked wherever the client's error or the statement would show it.
#include "db/session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/stop.h"
#include "db/sql_mode.h"
#include "support/mariadb_server.h"

namespace zelvora::db {
namespace {

using testing::MariadbServer;

// Letters and digits alone, because it is pasted unescaped into the CREATE USER statement and into
// the failing statements below. A match in an error message can then only come from a place that
// was not masked.
constexpr std::string_view kPassword = "S3cretPassw0rdS3cretPassw0rdXy";

class SessionTest : public ::testing::Test {
 protected:
  // The skip and the fatal assertion both keep the test body from running, so no test starts
  // without the panel database and its account.
  void SetUp() override {
    if (!server_.unavailable().empty()) GTEST_SKIP() << server_.unavailable();
    ASSERT_EQ(server_.Sql(std::string("CREATE DATABASE panel; CREATE USER panel@localhost "
                                      "IDENTIFIED BY '") +
                          std::string(kPassword) + "'; GRANT ALL ON *.* TO panel@localhost"),
              "");
  }
  // Built anew at each call and usable after the server was stopped, when the tests still need its
  // socket path to provoke the connection error.
  Endpoint Server() const { return {.socket = server_.socket(), .timeouts = {}}; }
  // Depends on no server, so the failure cases can combine these credentials with any socket. The
  // parameter allows a wrong or malformed password.
  static Credentials Panel(std::string_view password = kPassword) {
    return {.user = "panel", .database = "panel", .password = std::string(password)};
  }

  MariadbServer server_;
};

TEST_F(SessionTest, RunsEveryStatementOnOneConnectionAndReadsRowsAsText) {
  auto session = Session::Open(Panel(), Server());
  ASSERT_TRUE(session) << session.error().message();
  // The server gives each connection its own number. It is read before the other statements and
  // again after them, so a reconnect in between would show as a different number.
  auto id = session->Query("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id) << id.error().message();
  ASSERT_TRUE(session->Execute("CREATE TABLE t (v varchar(100), n int)"));
  const std::string hostile = "o'brien\\'); DROP TABLE t; -- \"x\"";
  // Here the session does the escaping. The value contains \' and a would-be DROP TABLE, and must
  // come back unchanged from the SELECT below.
  ASSERT_TRUE(session->Execute("INSERT INTO t VALUES ('" + session->Escape(hostile) + "', NULL)"));
  auto rows = session->Query("SELECT v, n FROM t");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0], hostile);
  EXPECT_EQ((*rows)[0][1], std::nullopt);
  // Two statements in one call are refused by the server: one statement per call.
  ASSERT_FALSE(session->Execute("SELECT 1; DROP TABLE t"));
  // Still one row: the second half of the refused call did not run.
  EXPECT_EQ(server_.Sql("SELECT COUNT(*) FROM panel.t"), "1\n");
  // Asked after the refused call on purpose: the same number shows that this failure neither
  // closed nor replaced the connection.
  auto again = session->Query("SELECT CONNECTION_ID()");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *id);
}

// A request to stop (Ctrl-C) ends a statement the server is still working on
// at once, whether its rows are awaited or not; once one came, no statement
// reaches the server.
TEST_F(SessionTest, StopRequestEndsTheStatementInFlight) {
  // Execute and Query are both tried, each on a session of its own, since a statement whose rows
  // are awaited could be interrupted differently from one without.
  for (const bool rows : {false, true}) {
    SCOPED_TRACE(rows ? "Query" : "Execute");
    auto session = Session::Open(Panel(), Server());
    ASSERT_TRUE(session) << session.error().message();
    // The delay gives the statement time to reach the server, so that the request meets it in
    // flight and not before it was sent. The lambda captures nothing, as the stop request is not
    // tied to a session.
    std::thread stop([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      RequestStop(SIGTERM);
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string statement = "SELECT SLEEP(120)";
    // Query returns rows and Execute a plain status, so a Query error is copied into the same
    // variable. That variable starts as success: a Query that wrongly succeeds leaves it so and
    // fails the assertion below.
    Status done = rows ? Status() : session->Execute(statement);
    if (rows) {
      if (auto read = session->Query(statement); !read) done = Fail(read.error());
    }
    // Taken before the join, so that waiting for the thread does not count as time spent in the
    // statement.
    const auto took = std::chrono::steady_clock::now() - start;
    // Has to come before the fatal assertions: they return from the test, and destroying a thread
    // that is still joinable terminates the process.
    stop.join();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().Is(ErrorKind::kInterrupted));
    EXPECT_EQ(done.error().message(),
              "Failed to execute SQL-query SELECT SLEEP(120): context canceled");
    // Ten seconds leave ample room above the 300 ms delay on a slow machine, yet stay far below
    // the 120 seconds that an uninterrupted statement would take.
    EXPECT_LT(took, std::chrono::seconds(10)) << "not the statement's two minutes";

    // The stop request is still pending here, so this statement must be refused although nothing
    // is running.
    auto next = session->Execute("CREATE TABLE after_stop (n int)");
    // Cleared before the result is asserted, so that a failure there does not leave the request
    // pending for later tests. The next round also needs it gone to open its session.
    ClearStopRequest();
    ASSERT_FALSE(next);
    EXPECT_TRUE(next.error().Is(ErrorKind::kInterrupted));
    // No output means no such table, which shows that the refused CREATE was not carried out by
    // the server.
    EXPECT_EQ(server_.Sql("SHOW TABLES FROM panel LIKE 'after_stop'"), "");
  }
}

TEST_F(SessionTest, EachFailureHasItsMessageWithThePasswordMasked) {
  const std::string socket = server_.socket();
  struct Case {
    const char* name;
    Credentials creds;
    std::string socket;
    std::string statement;  // run when the session opens
    std::string message;
  };
  // Cases with an empty statement are expected to fail while the session opens, so that statement
  // is not sent. The NUL is appended as a single char, because inside a string literal it would
  // end the text and the "x" after it would be lost.
  const Case cases[] = {
      {"wrong password", Panel("Wr0ngPassw0rd"), socket, "",
       "Connection to the database has been lost: Error 1045 (28000): Access denied for user "
       "'panel'@'localhost' (using password: YES)"},
      {"no server on the socket", Panel(), socket + ".none", "",
       "Connection to the database has been lost: Error 2002 (HY000): Can't connect to local "
       "server through socket '" +
           socket + ".none' (2)"},
      {"unknown database",
       {"panel", "nosuchdb", std::string(kPassword)},
       socket,
       "",
       "Connection to the database has been lost: Error 1049 (42000): Unknown database "
       "'nosuchdb'"},
      {"user name beyond letters, digits and _",
       {"panel;", "panel", std::string(kPassword)},
       socket,
       "",
       "Failed to connect to the database: invalid user name \"panel;\": only letters, digits "
       "and _ are allowed"},
      {"empty database name",
       {"panel", "", std::string(kPassword)},
       socket,
       "",
       "Failed to connect to the database: invalid database name \"\": only letters, digits and "
       "_ are allowed"},
      {"password with a NUL byte", Panel(std::string(kPassword) + '\0' + "x"), socket, "",
       "Failed to connect to the database: invalid password: it holds a NUL byte"},
      {"statement fails, quoting the password", Panel(), socket,
       "GRANT ALL ON *.* TO x IDENTIFIED BY '" + std::string(kPassword) + "' WITH GRANT OPT",
       "Failed to execute SQL-query GRANT ALL ON *.* TO x IDENTIFIED BY '******' WITH GRANT OPT: "
       "Error 1064 (42000): You have an error in your SQL syntax; check the manual that "
       "corresponds to your MariaDB server version for the right syntax to use near 'OPT' at "
       "line 1"},
      {"client error echoing the password", Panel(), socket,
       "SELECT * FROM `" + std::string(kPassword) + "`",
       "Failed to execute SQL-query SELECT * FROM `******`: Error 1146 (42S02): Table "
       "'panel.******' doesn't exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Joins the two places of failure, opening and executing, into one result for the checks
    // below. The return type is spelled out so that both returns convert to Status.
    Status run = [&]() -> Status {
      auto session = Session::Open(c.creds, {.socket = c.socket, .timeouts = {}});
      if (!session) return Fail(session.error());
      return session->Execute(c.statement);
    }();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), c.message);
    // The causes behind the outer error are searched as well, since any of them could carry the
    // unmasked text of the client's error.
    for (const Error* e = &run.error(); e != nullptr; e = e->cause()) {
      EXPECT_EQ(e->message().find(kPassword), std::string::npos) << e->message();
    }
  }
}

TEST_F(SessionTest, SqlModeCheckRefusesOnlyStrictTransTables) {
  struct Case {
    std::string_view mode;
    bool passes;
  };
  // The passing STRICT_ALL_TABLES rules out a match on STRICT alone, and the last case makes sure
  // that the refused mode is found when it is not first in the list.
  constexpr Case kCases[] = {
      {"ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION", true},
      {"", true},
      {"STRICT_ALL_TABLES", true},
      {"STRICT_TRANS_TABLES", false},
      {"NO_ENGINE_SUBSTITUTION,STRICT_TRANS_TABLES", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    // Must precede the check: a changed global mode is seen by sessions opened later, not by those
    // already open.
    ASSERT_EQ(server_.Sql("SET GLOBAL sql_mode='" + std::string(c.mode) + "'"), "");
    auto checked = ValidateSQLMode(Server());
    if (c.passes) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(),
                "Incompatible SQL-mode: STRICT_TRANS_TABLES. Please disable this mode permanently "
                "and restart the installation");
    }
  }
  // Only after the loop, whose cases need the server. The check must then report the lost
  // connection and not a mode problem.
  server_.Stop();
  auto stopped = ValidateSQLMode(Server());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "Connection to the database has been lost: Error 2002 (HY000): Can't connect to local "
            "server through socket '" +
                server_.socket() + "' (2)");
}

}  // namespace
}  // namespace zelvora::db
