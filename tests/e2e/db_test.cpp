// The database steps on their own on the simulated host, against the real
// MariaDB server its mariadb unit runs: driven by zelvora-db-steps, which adds
// the panel updater's three columns itself and reaches the server with its own
// client for the checks (mn_node_test.cpp and mn_faults_test.cpp run the steps
// in the management-node sequences).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_test.h"
#include "support/panel_db.h"

namespace zelvora::e2e {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kDbSteps = ZELVORA_DB_STEPS_BINARY;
constexpr std::string_view kCredentialsFile = "/usr/local/zelvora/includes/zelvora.conf";
constexpr std::string_view kTapLog = "/var/log/zelvora/tap.log";

class DbTest : public E2eTest {
 protected:
  RunResult Steps(std::vector<std::string> steps) {
    steps.insert(steps.begin(), kDbSteps);
    return host_.Run(steps);
  }

  Credentials ReadCredentials() {
    const std::string text = host_.ReadChanged(kCredentialsFile);
    const std::optional<Credentials> creds = ParseCredentials(text);
    if (!creds) {
      ADD_FAILURE() << "credentials file: " << text;
      return {};
    }
    return *creds;
  }

  // The credentials file's values, or empty ones before the file exists.
  Credentials CredentialsIfAny() {
    if (host_.ReadChanged(kCredentialsFile) == "<unreadable>") return {};
    return ReadCredentials();
  }

  // The statements the tap saw, as "query\t<text>" or "refused\t<text>".
  std::vector<std::string> TapLog() { return Lines(host_.ReadChanged(kTapLog)); }

  SimHost& host() { return host_; }
};

// The entry's last words: the message of the fatal log line.
std::string FatalMessage(const RunResult& run) {
  std::string last;
  for (const std::string& line : TerminalLog(run.out)) {
    if (line.starts_with("FATA ")) last = line.substr(5);
  }
  return last;
}

void ExpectNoSecret(const std::vector<std::string>& secrets, const RunResult& run,
                    const std::string& log) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    EXPECT_THAT(run.out, Not(HasSubstr(secret)));
    EXPECT_THAT(run.err, Not(HasSubstr(secret)));
    EXPECT_THAT(log, Not(HasSubstr(secret)));
  }
}

mode_t ModeOf(const std::string& path, struct stat* st) {
  if (::lstat(path.c_str(), st) != 0) return 0;
  return st->st_mode & 07777;
}

std::vector<std::string> ProgressLines(const RunResult& run) {
  std::vector<std::string> lines;
  for (const std::string& line : TerminalLog(run.out)) {
    if (line.starts_with("INFO ** ")) lines.push_back(line.substr(5));
  }
  return lines;
}

TEST_F(DbTest, InstallsConfiguresAndFillsTheDatabaseKeepingEarlierData) {
  // Data of an earlier server from other packaging, and a world-readable
  // credentials file left by an earlier run. Before the account set-up the
  // server gets an account without a password and a test database.
  host().AddFile("/var/lib/mysql/panel_old/clients.MYD", "precious rows\n");
  host().AddFile("/etc/my.cnf", "[mysqld]\nold=1\n");
  host().AddFile(std::string(kCredentialsFile), "stale\n", 0666);

  RunResult first = Steps(
      {"account", "engine", SqlStep("0", "root", "-", "CREATE USER legacy@localhost"),
       SqlStep("0", "root", "-", "CREATE DATABASE IF NOT EXISTS test"), "configure", "schema"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;

  // The engine: leftovers removed, earlier data moved aside, option files, package, service.
  const std::vector<std::string> progress = ProgressLines(first);
  ASSERT_EQ(progress.size(), 6u) << first.out;
  static const std::regex kMoved(
      "\\*\\* Moving /var/lib/mysql aside to (/var/lib/mysql\\.before-zelvora-\\d{8}T\\d{6}Z)");
  std::smatch moved;
  ASSERT_TRUE(std::regex_match(progress[2], moved, kMoved)) << progress[2];
  const std::string moved_to = moved[1];
  EXPECT_THAT(progress,
              ElementsAre("** Removing /etc/my.cnf", "** Removing /root/.my.cnf", progress[2],
                          "** Create file /etc/my.cnf", "** Installing Mariadb",
                          "** Create file /etc/my.cnf.d/zelvora.cnf"));
  EXPECT_EQ(host().ReadChanged(moved_to + "/panel_old/clients.MYD"), "precious rows\n");
  EXPECT_EQ(host().ReadChanged("/etc/my.cnf"), "[client-server]\n!includedir /etc/my.cnf.d\n");
  EXPECT_EQ(
      host().ReadChanged("/etc/my.cnf.d/zelvora.cnf"),
      "[mysqld]\nsql_mode=ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION\n"
      "local-infile=0\nskip-networking\n");
  std::vector<std::string> service_calls;
  for (const std::string& call : host().Calls()) {
    if (call.starts_with("dnf --assumeyes install") || call.starts_with("systemctl")) {
      service_calls.push_back(call);
    }
  }
  EXPECT_THAT(service_calls, ElementsAre("dnf --assumeyes install mariadb-server",
                                         "systemctl restart mariadb", "systemctl enable mariadb"));

  // The credentials file: 123 characters and a line feed, root and the panel's group, 0640.
  const Credentials creds = ReadCredentials();
  ASSERT_FALSE(creds.password.empty());
  struct stat st {};
  EXPECT_EQ(ModeOf(host().Changed(kCredentialsFile), &st), 0640u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_NE(st.st_gid, 0u);
  EXPECT_EQ(st.st_size, 124);
  ExpectNoSecret({creds.password, creds.enc}, first, host().InstallLog());

  // The schema as the server shows it, and the three first rows; then the
  // post-installation changes on a database without the updater's columns.
  RunResult second = Steps({
      "start",
      SqlStep("0", creds.user, creds.password, fmt::format(kSchemaColumnsQuery, creds.db)),
      SqlStep("0", creds.user, creds.password,
              "SELECT TABLE_NAME, ENGINE, TABLE_COLLATION FROM information_schema.TABLES WHERE "
              "TABLE_SCHEMA = '" +
                  creds.db + "' ORDER BY TABLE_NAME"),
      SqlStep("0", creds.user, creds.password,
              "SELECT * FROM `" + creds.db + "`.administrators; SELECT * FROM `" + creds.db +
                  "`.configuration; SELECT * FROM `" + creds.db + "`.nodes"),
      "hostname=mn'1.example.test",
      "post",
  });
  ASSERT_EQ(second.status, 1) << second.out << second.err;
  std::vector<SqlOutcome> blocks = SqlBlocks(second.out);
  ASSERT_EQ(blocks.size(), 3u) << second.out;
  EXPECT_EQ(blocks[0].out, std::string(kInitialSchemaColumns).substr(1));
  std::string tables;
  for (std::string_view t :
       {"administrators", "adminlog", "authenticationlog", "bandwidthstatistics", "clientlog",
        "clients", "configuration", "ipaddresses", "ipblocknodes", "ipblocks", "links", "nodes",
        "plans", "resellerapi", "systemmessages", "templates", "vservers", "vzdata"}) {
    tables += std::string(t) + "\tMyISAM\tlatin1_swedish_ci\n";
  }
  EXPECT_EQ(blocks[1].out, tables);
  EXPECT_EQ(
      blocks[2].out,
      "1\tadmin\td033e22ae348aeb5660fc2140aec35850c4da997\t\t\t\tActive\t1\t0\n"
      "0\t0\t\t\t\t\tdefault\tdefault\t0\t1\n"
      "1\tlocalhost\t\t\tLOCALNODEKEYNOTINUSE\tLOCALNODEKEYNOTINUSE\tn/a\t\t22\tActive\topenvz\t"
      "x86_64\n");
  EXPECT_THAT(
      ProgressLines(second),
      ElementsAre("** Executing query: UPDATE nodes SET ip = '192.0.2.10' WHERE nodeid ='1'",
                  "** Executing query: UPDATE nodes SET hostname = 'mn\\'1.example.test' "
                  "WHERE nodeid ='1'",
                  "** Executing query: UPDATE configuration SET clienttemplate2 = 'bootstrap'"));
  EXPECT_EQ(FatalMessage(second),
            "Failed to execute query \"UPDATE configuration SET clienttemplate2 = 'bootstrap'\": "
            "Failed to execute SQL-query UPDATE configuration SET clienttemplate2 = 'bootstrap': "
            "Error 1054 (42S22): Unknown column 'clienttemplate2' in 'SET'");

  // With the updater's columns: the stored values, and who can log in now.
  RunResult third = Steps({
      "start",
      SqlStep("0", creds.user, creds.password, "SELECT ip, hostname FROM `" + creds.db + "`.nodes"),
      "updater",
      "hostname=mn'1.example.test",
      "post",
      SqlStep("0", creds.user, creds.password,
              "SELECT nodeid, ip, hostname, osversion FROM `" + creds.db +
                  "`.nodes; SELECT clienttemplate2, "
                  "clientmobile FROM `" +
                  creds.db + "`.configuration"),
      SqlStep("0", "root", creds.password, "SELECT CURRENT_USER()"),
      SqlStep("0", creds.user, creds.password, "SELECT CURRENT_USER()"),
      SqlStep("0", "legacy", creds.password, "SELECT CURRENT_USER()"),
      SqlStep("65534", "root", creds.password, "SELECT CURRENT_USER()"),
      SqlStep("65534", "root", "-", "SELECT 1"),
      SqlStep("0", "root", "Wr0ngPassw0rd", "SELECT 1"),
      SqlStep("0", creds.user, "-", "SELECT 1"),
      SqlStep("0", "legacy", "-", "SELECT 1"),
      SqlStep("0", "nobody", "-", "SELECT 1"),
      SqlStep("0", "root", creds.password, "SHOW DATABASES"),
      SqlStep("0", "root", creds.password, "SHOW GRANTS FOR '" + creds.user + "'@localhost"),
  });
  ASSERT_EQ(third.status, 0) << third.out << third.err;
  blocks = SqlBlocks(third.out);
  ASSERT_EQ(blocks.size(), 13u) << third.out;
  EXPECT_EQ(blocks[0].out, "192.0.2.10\tmn'1.example.test\n");
  EXPECT_THAT(Lines(third.out), Contains("address 192.0.2.10"));
  EXPECT_EQ(blocks[1].out, "1\t192.0.2.10\tmn'1.example.test\t8.9\nbootstrap\t0\n");
  EXPECT_EQ(ProgressLines(third).back(), "** Executing query: UPDATE nodes SET osversion = '8.9'");
  for (int i : {2, 3, 4, 5}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i].exit, 0) << blocks[i].out;
  }
  EXPECT_EQ(blocks[2].out, "root@localhost\n");
  EXPECT_EQ(blocks[3].out, creds.user + "@localhost\n");
  EXPECT_EQ(blocks[4].out, "legacy@localhost\n");
  for (int i : {6, 7, 8, 9, 10}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i].exit, 1) << blocks[i].out;
    EXPECT_THAT(blocks[i].out, HasSubstr(" (28000): Access denied for user"));
  }
  EXPECT_THAT(Lines(blocks[11].out), AllOf(Contains(creds.db), Not(Contains("test"))));
  EXPECT_THAT(blocks[12].out,
              ::testing::MatchesRegex("GRANT ALL PRIVILEGES ON \\*\\.\\* TO `" + creds.user +
                                      "`@`localhost` IDENTIFIED BY PASSWORD '\\*[0-9A-F]{40}' WITH "
                                      "GRANT OPTION\n"));
  ExpectNoSecret({creds.password, creds.enc}, third, host().InstallLog());
}

TEST_F(DbTest, SqlModeCheckRefusesAStrictModeFromAnotherOptionFile) {
  host().AddFile("/etc/my.cnf.d/zz-local.cnf",
                 "[mysqld]\nsql_mode=NO_ENGINE_SUBSTITUTION,STRICT_TRANS_TABLES\n");
  RunResult strict = Steps({"engine"});
  EXPECT_EQ(strict.status, 1) << strict.out << strict.err;
  EXPECT_EQ(FatalMessage(strict),
            "Incompatible SQL-mode: STRICT_TRANS_TABLES. Please disable this mode permanently and "
            "restart the installation");
  // The check's own failures: the server stopped; then without credentials,
  // every statement runner fails before it connects.
  RunResult stopped = Steps({"sqlmode"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_THAT(FatalMessage(stopped),
              ::testing::StartsWith("Connection to the database has been lost: Error 2002 (HY000): "
                                    "Can't connect to local server through socket "
                                    "'/var/lib/mysql/mysql.sock'"));
  RunResult no_credentials = Steps({"schema"});
  EXPECT_EQ(no_credentials.status, 1);
  EXPECT_EQ(FatalMessage(no_credentials),
            "Failed to execute query \"DROP TABLE IF EXISTS administrators\": Failed to get DSN: "
            "Failed to get DB connection settings: Failed to read DB connection settings from "
            "/usr/local/zelvora/includes/zelvora.conf: Failed to open file "
            "/usr/local/zelvora/includes/zelvora.conf: open /usr/local/zelvora: no such file or "
            "directory");
}

// The panel's account owns /usr/local/zelvora: a link it put where the
// credentials directory belongs is refused, and root writes nothing where the
// link points.
TEST_F(DbTest, CredentialsDirectoryPlantedAsTheAccountsLinkIsRefused) {
  host().AddDir("/etc/planted");
  RunResult setup = Steps({"account", "engine"});
  ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
  for (const std::vector<std::string>& plant :
       {std::vector<std::string>{"ln", "-s", "/etc/planted", "/usr/local/zelvora/includes"},
        std::vector<std::string>{"chown", "-h", "65534:65534", "/usr/local/zelvora/includes"}}) {
    RunResult planted = host().Run(plant);
    ASSERT_EQ(planted.status, 0) << planted.out << planted.err;
  }
  RunResult configure = Steps({"start", "configure"});
  EXPECT_EQ(configure.status, 1) << configure.out << configure.err;
  EXPECT_EQ(FatalMessage(configure),
            "Failed to create directory /usr/local/zelvora/includes/: failed to create directory "
            "\"/usr/local/zelvora/includes/\": /usr/local/zelvora/includes is a symbolic link "
            "owned by uid 65534, not followed");
  EXPECT_EQ(host().ReadChanged("/etc/planted/zelvora.conf"), "<unreadable>");
}

// One failing statement per case, refused by a tap in front of the server's
// socket whose error repeats the statement (as a server's syntax error does):
// the exact wrapped message with every secret masked, status 1, and no later
// statement sent.
struct StatementCase {
  std::string refuse;   // the refused statement starts with this
  std::string message;  // the fatal message; {stmt} stands for the masked statement
};

class DbStatementFailureTest : public DbTest {
 protected:
  void ExpectEachFails(const std::vector<std::string>& before, const std::string& step,
                       const std::vector<StatementCase>& cases) {
    for (const StatementCase& c : cases) {
      SCOPED_TRACE(c.refuse);
      std::vector<std::string> steps = before;
      steps.push_back("tap=" + c.refuse);
      steps.push_back(step);
      RunResult run = Steps(steps);
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      const std::vector<std::string> tap = TapLog();
      ASSERT_FALSE(tap.empty());
      // Nothing after the refused statement reached the server.
      EXPECT_TRUE(tap.back().starts_with("refused\t" + c.refuse)) << host().ReadChanged(kTapLog);
      const std::string refused = tap.back().substr(8);
      // The secrets this run generated or used, as the tap saw them pass.
      std::vector<std::string> secrets;
      static const std::regex kSecret("(?:BY |PASSWORD\\()'([a-zA-Z0-9]{30})'");
      for (const std::string& line : tap) {
        for (auto it = std::sregex_iterator(line.begin(), line.end(), kSecret);
             it != std::sregex_iterator(); ++it) {
          secrets.push_back((*it)[1]);
        }
      }
      const Credentials creds = CredentialsIfAny();
      secrets.push_back(creds.password);
      secrets.push_back(creds.enc);
      std::string masked = refused;
      for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (std::size_t at; (at = masked.find(secret)) != std::string::npos;) {
          masked.replace(at, secret.size(), "******");
        }
      }
      std::string want = c.message;
      for (std::size_t at; (at = want.find("{stmt}")) != std::string::npos;) {
        want.replace(at, 6, masked);
      }
      // The client cuts its error text at its message size: the statement tap
      // repeats long statements only in part.
      const std::string fatal = FatalMessage(run);
      const std::size_t client_text = want.find("Error 1644");
      if (const std::size_t any = want.find("{any}"); any != std::string::npos) {
        // The client names itself by the path it was started as.
        const std::string head = want.substr(0, any);
        const std::string tail = want.substr(any + 5);
        EXPECT_TRUE(fatal.starts_with(head) && fatal.ends_with(tail)) << fatal;
      } else if (client_text == std::string::npos) {
        EXPECT_EQ(fatal, want);
      } else {
        EXPECT_TRUE(want.starts_with(fatal) && fatal.size() >= client_text) << fatal;
      }
      ExpectNoSecret(secrets, run, host().InstallLog());
    }
  }
};

StatementCase Wrapped(const std::string& refuse) {
  return {refuse,
          "Failed to execute query \"{stmt}\": Failed to execute SQL-query {stmt}: Error "
          "1644 (45000): refused by the statement tap: {stmt}"};
}

TEST_F(DbStatementFailureTest, EachStatementOfTheAccountSetUp) {
  RunResult prepared = Steps({"account", "engine", "snapshot"});
  ASSERT_EQ(prepared.status, 0) << prepared.out << prepared.err;
  std::vector<StatementCase> cases = {
      // The password change's client repeats the server's complaint (its
      // statement carries a digest, not the password); the terminal line shows
      // the message up to the client's line feed. {any}: the client's own name.
      {"set password",
       "Failed to set password for MySQL user \"root\": failed '/usr/bin/mysqladmin' "
       "with stdErr: '{any}: unable to change password; error: 'refused by the statement tap: "
       "{stmt}'"},
      Wrapped("SELECT VERSION()"),
      Wrapped("SELECT u.User, u.Host FROM mysql.user"),
      Wrapped("ALTER USER 'root'@'localhost'"),
      Wrapped("SELECT Host FROM mysql.user WHERE User = ''"),
      Wrapped("DROP USER ''@'localhost'"),
      // Go's quoting doubles the backslash of the pattern in the statement it quotes.
      {"DELETE FROM mysql.db WHERE Db = 'test'",
       "Failed to execute query \"DELETE FROM mysql.db WHERE Db = 'test' OR Db = "
       "'test\\\\\\\\_%'\": Failed to execute SQL-query {stmt}: Error 1644 (45000): refused by "
       "the statement tap: {stmt}"},
      Wrapped("DROP DATABASE IF EXISTS test"),
      Wrapped("FLUSH PRIVILEGES"),
      Wrapped("GRANT CREATE, DROP"),
      Wrapped("GRANT ALL PRIVILEGES"),
      Wrapped("CREATE DATABASE"),
  };
  ExpectEachFails({"restore", "start"}, "configure", cases);
}

TEST_F(DbStatementFailureTest, EachStatementOfTheSchema) {
  RunResult prepared = Steps({"account", "engine", "configure"});
  ASSERT_EQ(prepared.status, 0) << prepared.out << prepared.err;
  std::vector<StatementCase> cases;
  for (std::string_view table :
       {"administrators", "adminlog", "authenticationlog", "bandwidthstatistics", "clientlog",
        "clients", "configuration", "ipaddresses", "ipblocknodes", "ipblocks", "links", "nodes",
        "plans", "resellerapi", "systemmessages", "templates", "vservers", "vzdata"}) {
    cases.push_back(Wrapped("DROP TABLE IF EXISTS " + std::string(table)));
    cases.push_back(Wrapped("CREATE TABLE IF NOT EXISTS " + std::string(table) + " "));
    if (table == "administrators" || table == "configuration" || table == "nodes") {
      cases.push_back(Wrapped("INSERT INTO " + std::string(table) + " "));
    }
  }
  ASSERT_EQ(cases.size(), 39u);
  ExpectEachFails({"start"}, "schema", cases);
}

TEST_F(DbStatementFailureTest, EachPostInstallationStatement) {
  RunResult prepared = Steps({"account", "engine", "configure", "schema", "updater"});
  ASSERT_EQ(prepared.status, 0) << prepared.out << prepared.err;
  ExpectEachFails(
      {"start"}, "post",
      {Wrapped("UPDATE nodes SET ip"), Wrapped("UPDATE nodes SET hostname"),
       Wrapped("UPDATE configuration SET clienttemplate2"),
       Wrapped("UPDATE configuration SET clientmobile"), Wrapped("UPDATE nodes SET osversion")});
}

}  // namespace
}  // namespace zelvora::e2e
