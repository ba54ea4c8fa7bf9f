// The management node's database faults, on top of the call and download
// faults the sequence tables generate (node_faults_test.cpp): each statement
// refused in turn by a tap in front of the server's socket (the SQL-mode check,
// the root password, the account set-up, a sample of the schema, each
// post-installation statement), a strict SQL mode from another option file, a
// server that never started, and an updater that adds no columns. Each ends
// with the exact wrapped message with the secrets masked, status 1, and
// nothing later run.
#include <gmock/gmock.h>

#include <functional>
#include <optional>
#include <regex>

#include "e2e_test.h"
#include "install/profiles.h"
#include "support/node_steps.h"
#include "support/panel_db.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kProfile = "almalinux-8-mn";
constexpr std::string_view kCredentialsPath = "/usr/local/zelvora/includes/zelvora.conf";
constexpr std::string_view kEngine = "Failed to install database engine: ";
constexpr std::string_view kConfigure = "Failed to configure database engine: ";
constexpr std::string_view kDbChanges = "Failed to apply post-installation changes to DB: ";

// The calls of a successful installation up to the end of `last_step`.
std::vector<std::string> CallsThrough(std::string_view last_step) {
  const install::Sequence& sequence = SequenceFor(kProfile);
  std::vector<std::string> calls = PreCheckCalls(sequence);
  for (const install::SequenceStep& step : sequence.steps) {
    for (const StepCall& call : ExpectedStep(sequence, step).calls) calls.push_back(call.Call());
    if (step.name == last_step) break;
  }
  return calls;
}

// The secrets of the run: those of the credentials file, and the passwords the
// statements that the tap saw carried.
std::vector<std::string> Secrets(const SimHost& host) {
  std::vector<std::string> secrets;
  if (const auto creds = ParseCredentials(host.ReadChanged(kCredentialsPath))) {
    secrets = {creds->password, creds->enc};
  }
  static const std::regex kPassword("(?:BY |PASSWORD\\()'([a-zA-Z0-9]{30})'");
  for (const std::string& line : host.TapLog()) {
    for (auto it = std::sregex_iterator(line.begin(), line.end(), kPassword);
         it != std::sregex_iterator(); ++it) {
      secrets.push_back((*it)[1]);
    }
  }
  return secrets;
}

std::string Masked(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (std::size_t at; (at = text.find(secret)) != std::string::npos;) {
      text.replace(at, secret.size(), "******");
    }
  }
  return text;
}

struct StatementFault {
  std::string name;
  std::string refuse;          // the refused statement begins so
  std::string_view last_step;  // the step it belongs to: the calls end with this step's
  // The fatal message; {stmt} stands for the refused statement, masked; the
  // part after {any} is matched at the end only (a client's own words).
  std::string message;
  friend void PrintTo(const StatementFault& f, std::ostream* os) { *os << f.name; }
};

// A statement run through the installer's client: the step's words, the query's,
// the client's, and the tap's error, which repeats the statement.
std::string Wrapped(std::string_view step, bool query_context = true) {
  return std::string(step) + (query_context ? "Failed to execute query \"{stmt}\": " : "") +
         "Failed to execute SQL-query {stmt}: Error 1644 (45000): refused by the statement "
         "tap: {stmt}";
}

std::vector<StatementFault> StatementFaults() {
  std::vector<StatementFault> faults = {
      {"SqlModeCheck", "SHOW VARIABLES LIKE 'sql_mode'", "DbInstallEngine",
       Wrapped(kEngine, false)},
      // mysqladmin reports the refusal in its own words, after its own name.
      {"RootPassword", "set password", "DbConfigure",
       std::string(kConfigure) +
           "Failed to set password for MySQL user \"root\": failed '/usr/bin/mysqladmin' with "
           "stdErr: '{any}: unable to change password; error: 'refused by the statement tap: "
           "{stmt}'\n', stdOut: '', exitStatus: 'exit status 1'"},
  };
  const std::pair<std::string, std::string> configure[] = {
      {"ServerVersion", "SELECT VERSION()"},
      {"PasswordAccounts", "SELECT u.User, u.Host FROM mysql.user"},
      {"RootAccountPassword", "ALTER USER 'root'@'localhost'"},
      {"DropTestDatabase", "DROP DATABASE IF EXISTS test"},
      {"FlushPrivileges", "FLUSH PRIVILEGES"},
      {"GrantCreateDrop", "GRANT CREATE, DROP"},
      {"GrantAll", "GRANT ALL PRIVILEGES"},
      {"CreateDatabase", "CREATE DATABASE"},
  };
  for (const auto& [name, refuse] : configure) {
    faults.push_back({name, refuse, "DbConfigure", Wrapped(kConfigure)});
  }
  const std::pair<std::string, std::string> schema[] = {
      {"DropAdministrators", "DROP TABLE IF EXISTS administrators"},
      {"InsertAdministrator", "INSERT INTO administrators "},
      {"CreateConfiguration", "CREATE TABLE IF NOT EXISTS configuration "},
      {"InsertNode", "INSERT INTO nodes "},
      {"CreateVzdata", "CREATE TABLE IF NOT EXISTS vzdata "},
  };
  for (const auto& [name, refuse] : schema) {
    faults.push_back({name, refuse, "DbApplyInitialSchema", Wrapped(kDbChanges)});
  }
  const std::pair<std::string, std::string> post[] = {
      {"NodeAddress", "UPDATE nodes SET ip"},
      {"NodeHostName", "UPDATE nodes SET hostname"},
      {"ClientTemplate", "UPDATE configuration SET clienttemplate2"},
      {"ClientMobile", "UPDATE configuration SET clientmobile"},
      {"OsVersion", "UPDATE nodes SET osversion"},
  };
  for (const auto& [name, refuse] : post) {
    faults.push_back({name, refuse, "InstallMNSoftware", Wrapped(kDbChanges)});
  }
  return faults;
}

class MnStatementFaultTest : public E2eTest,
                             public ::testing::WithParamInterface<StatementFault> {};

TEST_P(MnStatementFaultTest, EndsWithTheStepsWrappedMessage) {
  const StatementFault& f = GetParam();
  host_.ServePanelRelease();
  host_.TapStatements(f.refuse);
  const RunResult run = host_.RunInstaller({"--install-by-profile", std::string(kProfile)});
  EXPECT_EQ(run.status, 1) << run.out << run.err;

  // Nothing after the refused statement reached the server, and no later call ran.
  const std::vector<std::string> tap = host_.TapLog();
  ASSERT_FALSE(tap.empty());
  ASSERT_TRUE(tap.back().starts_with("refused\t" + f.refuse)) << tap.back();
  EXPECT_THAT(MaskedCalls(host_.Calls()), ElementsAreArray(CallsThrough(f.last_step)));

  const std::vector<std::string> secrets = Secrets(host_);
  std::string want = f.message;
  const std::string statement = Masked(tap.back().substr(8), secrets);
  for (std::size_t at; (at = want.find("{stmt}")) != std::string::npos;) {
    want.replace(at, 6, statement);
  }
  const std::string fatal = FatalMessage(host_.InstallLog());
  if (const std::size_t any = want.find("{any}"); any != std::string::npos) {
    EXPECT_TRUE(fatal.starts_with(want.substr(0, any)) && fatal.ends_with(want.substr(any + 5)))
        << fatal << "\nexpected\n"
        << want;
  } else if (fatal != want) {
    // The client cuts a long error text at its message size: the tap's
    // repetition of a long statement arrives in part.
    const std::size_t client_text = want.find("Error 1644");
    EXPECT_TRUE(want.starts_with(fatal) && fatal.size() > client_text + 100)
        << fatal << "\nexpected\n"
        << want;
  }
  ExpectNoSecretShown(host_, run, secrets);
}

INSTANTIATE_TEST_SUITE_P(EachStatement, MnStatementFaultTest,
                         ::testing::ValuesIn(StatementFaults()),
                         [](const ::testing::TestParamInfo<StatementFault>& info) {
                           return info.param.name;
                         });

// Faults of the server and of the panel's updater.
struct ServerFault {
  std::string name;
  PanelRelease release;
  std::function<void(SimHost&)> prepare;
  std::string_view last_step;
  std::string message;  // a trailing "*" matches anything after it
  friend void PrintTo(const ServerFault& f, std::ostream* os) { *os << f.name; }
};

std::vector<ServerFault> ServerFaults() {
  return {
      {"StrictModeFromAnotherOptionFile",
       {},
       [](SimHost& host) {
         host.AddFile("/etc/my.cnf.d/zz-local.cnf",
                      "[mysqld]\nsql_mode=NO_ENGINE_SUBSTITUTION,STRICT_TRANS_TABLES\n");
       },
       "DbInstallEngine",
       std::string(kEngine) +
           "Incompatible SQL-mode: STRICT_TRANS_TABLES. Please disable this mode permanently "
           "and restart the installation"},
      {"ServerNotRunning",
       {},
       [](SimHost& host) {
         host.AddStubRule({.program = "systemctl",
                           .args = "restart mariadb",
                           .status = 0,
                           .out = "",
                           .err = ""});
       },
       "DbInstallEngine",
       std::string(kEngine) +
           "Connection to the database has been lost: Error 2002 (HY000): Can't connect to local "
           "server through socket '/var/lib/mysql/mysql.sock' (2)*"},
      {"UpdaterAddsNoColumns",
       {.faults = {}, .updater_adds_columns = false},
       [](SimHost&) {},
       "InstallMNSoftware",
       std::string(kDbChanges) +
           "Failed to execute query \"UPDATE configuration SET clienttemplate2 = 'bootstrap'\": "
           "Failed to execute SQL-query UPDATE configuration SET clienttemplate2 = 'bootstrap': "
           "Error 1054 (42S22): Unknown column 'clienttemplate2' in 'SET'"},
  };
}

class MnServerFaultTest : public E2eTest, public ::testing::WithParamInterface<ServerFault> {};

TEST_P(MnServerFaultTest, EndsWithTheStepsWrappedMessage) {
  const ServerFault& f = GetParam();
  host_.ServePanelRelease(f.release);
  f.prepare(host_);
  const RunResult run = host_.RunInstaller({"--install-by-profile", std::string(kProfile)});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string fatal = FatalMessage(host_.InstallLog());
  if (f.message.ends_with('*')) {
    EXPECT_TRUE(fatal.starts_with(f.message.substr(0, f.message.size() - 1))) << fatal;
  } else {
    EXPECT_EQ(fatal, f.message);
  }
  EXPECT_THAT(MaskedCalls(host_.Calls()), ElementsAreArray(CallsThrough(f.last_step)));
  ExpectNoSecretShown(host_, run, Secrets(host_));
}

INSTANTIATE_TEST_SUITE_P(Each, MnServerFaultTest, ::testing::ValuesIn(ServerFaults()),
                         [](const ::testing::TestParamInfo<ServerFault>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace zelvora::e2e
