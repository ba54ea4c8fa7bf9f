// Complete management-node installations with the real binary on simulated
// hosts whose mariadb unit runs the real MariaDB server: every host program run
// in order with its exact arguments, the log's progress, the completion report,
// the files the node needs, and the panel's database read back from the server
// (its accounts, tables and first rows). Then a run after a failure past the
// database engine, which the pre-checks refuse.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "e2e_test.h"
#include "install/identity.h"
#include "install/sequences.h"
#include "support/event_checks.h"
#include "support/node_steps.h"
#include "support/panel_db.h"

namespace zelvora::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

constexpr const char* kDbSteps = ZELVORA_DB_STEPS_BINARY;
constexpr std::string_view kCredentialsPath = "/usr/local/zelvora/includes/zelvora.conf";
constexpr std::string_view kZelvoraCnf =
    "[mysqld]\nsql_mode=ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION\n"
    "local-infile=0\nskip-networking\n";
// The SHA-1 of the test build's administrator password, "admin".
constexpr std::string_view kAdminDigest = "d033e22ae348aeb5660fc2140aec35850c4da997";

struct MnCase {
  std::string name;
  Os os;
  std::string os_release;  // replaces the OS's usual /etc/os-release when set
  std::string hostname;    // the host's name when set
  bool leftovers;          // what an earlier installation left on the host
  std::vector<std::string> args;
  std::string input;
  std::string profile;
  std::string os_version;  // as the node's row stores it
  friend void PrintTo(const MnCase& c, std::ostream* os) { *os << c.name; }
};

const MnCase kMnCases[] = {
    {"AlmaLinux8ByProfileOverAnEarlierInstallation",
     Os::kAlmaLinux8,
     "",
     "",
     true,
     {"--install-by-profile", "almalinux-8-mn"},
     "",
     "almalinux-8-mn",
     "8.9"},
    {"CentOsStream8ThroughTheMenuWithAQuoteInTheHostName",
     Os::kCentOsStream8,
     "NAME=\"CentOS Stream\"\nVERSION=\"8\"\nID=\"centos\"\nID_LIKE=\"rhel fedora\"\n"
     "VERSION_ID=8\nPLATFORM_ID=\"platform:el8\"\nPRETTY_NAME=\"CentOS Stream 8\"\n",
     "mn'1.example.test",
     false,
     {},
     "1\n",
     "centos-stream-8-mn",
     "8"},
};

void AddLeftovers(SimHost& host) {
  host.AddFile("/var/lib/mysql/old_panel/clients.MYD", "precious rows\n");
  host.AddFile("/etc/my.cnf", "[mysqld]\nold=1\n");
  host.AddFile("/root/.my.cnf", "[client]\npassword=earlier\n", 0600);
  host.AddFile("/usr/local/zelvora/data/use_openssl", "stale content\n");
  host.AddFile("/usr/bin/php", "#!/bin/sh\necho earlier php\n", 0755);
}

// The moved data directory's progress line with its time taken out, and the
// directory it names ("" when none was moved).
std::string MovedAside(std::vector<std::string>& progress) {
  static const std::regex kMoved(
      R"(\*\* Moving /var/lib/mysql aside to (/var/lib/mysql\.before-zelvora-\d{8}T\d{6}Z))");
  for (std::string& line : progress) {
    std::smatch m;
    if (std::regex_match(line, m, kMoved)) {
      const std::string moved = m[1];
      line = "** Moving /var/lib/mysql aside to <time>";
      return moved;
    }
  }
  return "";
}

// The schema after the panel's updater: the initial one with its three columns.
std::string SchemaAfterUpdater() {
  std::string schema = std::string(kInitialSchemaColumns).substr(1);
  const auto after_last = [&schema](std::string_view table, std::string_view lines) {
    const std::string head = "\n" + std::string(table) + "\t";
    const std::size_t last = schema.rfind(head);
    schema.insert(schema.find('\n', last + 1) + 1, lines);
  };
  after_last("configuration",
             "configuration\tclienttemplate2\tvarchar(64)\tNO\t''\t\t\n"
             "configuration\tclientmobile\tvarchar(8)\tNO\t'0'\t\t\n");
  after_last("nodes", "nodes\tosversion\tvarchar(32)\tNO\t''\t\t\n");
  return schema;
}

// Accounts that let anyone in without a password: roles and locked accounts
// cannot log in.
constexpr std::string_view kPasswordlessAccounts =
    "SELECT CONCAT(u.User, '@', u.Host) FROM mysql.user u JOIN mysql.global_priv g ON g.User = "
    "u.User AND g.Host = u.Host WHERE u.is_role = 'N' AND u.Password = '' AND "
    "u.authentication_string = '' AND COALESCE(JSON_EXTRACT(g.Priv, '$.account_locked'), "
    "'false') = 'false'";

// Anonymous accounts, and grants on the test database or test_ names (the
// server's fresh data directory has both).
constexpr std::string_view kAnonymousAccess =
    "SELECT CONCAT(User, '@', Host) FROM mysql.user WHERE User = ''; SELECT CONCAT(User, '@', "
    "Host, ' ', Db) FROM mysql.db WHERE Db LIKE 'test%'";

// -verify with the server running, as on a node in service (the simulated
// host starts it for each run that asks), its events on kEventsFd.
RunResult VerifyWithServer(SimHost& host) {
  return host.Run({"/bin/sh", "-c",
                   "systemctl start mariadb >/dev/null && exec \"$0\" -events-fd 7 -verify",
                   ZELVORA_INSTALLER_BINARY});
}

// Runs one statement as root; its block's output.
void RunAsRoot(SimHost& host, const Credentials& creds, const std::string& statement) {
  const RunResult ran =
      host.Run({kDbSteps, "start", SqlStep("0", "root", creds.password, statement)});
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  const std::vector<SqlOutcome> blocks = SqlBlocks(ran.out);
  ASSERT_EQ(blocks.size(), 1u) << ran.out;
  ASSERT_EQ(blocks[0].exit, 0) << statement << ": " << blocks[0].out;
}

// -verify on the completed management node: nothing found, one event per
// finding; then drifts made by hand, each reported exactly, with status 1: an
// option changed in the server's option file (and so in effect after the
// restart), an anonymous account added, the set-user-ID program's mode changed,
// the panel's account dropped.
void ExpectVerified(SimHost& host, const Credentials& creds) {
  const RunResult clean = VerifyWithServer(host);
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.err, "");
  EXPECT_THAT(Lines(clean.out), ElementsAre(::testing::MatchesRegex(
                                    "Checked [0-9]+ items of profile almalinux-8-mn: 0 "
                                    "changed, 0 missing, 0 unchecked")));
  ExpectVerifyEvents(clean);

  const RunResult edited =
      host.Run({"sed", "-i", "s/^local-infile=0$/local-infile=1/", "/etc/my.cnf.d/zelvora.cnf"});
  ASSERT_EQ(edited.status, 0) << edited.out << edited.err;
  const RunResult chmod = host.Run({"chmod", "0755", std::string(install::kNodeControlProgram)});
  ASSERT_EQ(chmod.status, 0) << chmod.out << chmod.err;
  RunAsRoot(host, creds, "CREATE USER ''@'localhost'");
  if (::testing::Test::HasFatalFailure()) return;
  const RunResult drifted = VerifyWithServer(host);
  EXPECT_EQ(drifted.status, 1) << drifted.out << drifted.err;
  EXPECT_EQ(drifted.err, "");
  std::vector<std::string> lines = Lines(drifted.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), ::testing::EndsWith(": 4 changed, 0 missing, 0 unchecked"));
  lines.pop_back();
  const std::string program_mode =
      "CHANGED file /usr/local/zelvora/core/zelvorac-nvirt: mode expected 6755, found 0755";
  EXPECT_THAT(lines, ElementsAreArray(std::vector<std::string>{
                         "CHANGED database option local_infile: value expected 0, found 1",
                         "CHANGED file /etc/my.cnf.d/zelvora.cnf: content differs",
                         "CHANGED database accounts anonymous: accounts expected none, found "
                         "''@'localhost'",
                         program_mode,
                     }));
  ExpectVerifyEvents(drifted);

  // Without the panel's account the server cannot be asked as it: what only
  // it reads is unchecked, with the server's refusal, and its login changed.
  RunAsRoot(host, creds, fmt::format("DROP USER '{}'@'localhost'", creds.user));
  if (::testing::Test::HasFatalFailure()) return;
  const RunResult dropped = VerifyWithServer(host);
  EXPECT_EQ(dropped.status, 1) << dropped.out << dropped.err;
  const std::string refused = fmt::format(
      ": Connection to the database has been lost: Error 1045 (28000): Access denied for user "
      "'{}'@'localhost' (using password: YES)",
      creds.user);
  lines = Lines(dropped.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), ::testing::EndsWith(": 3 changed, 0 missing, 5 unchecked"));
  lines.pop_back();
  EXPECT_THAT(lines, ElementsAreArray(std::vector<std::string>{
                         "UNCHECKED database option sql_mode" + refused,
                         "UNCHECKED database option local_infile" + refused,
                         "UNCHECKED database option skip_networking" + refused,
                         "CHANGED file /etc/my.cnf.d/zelvora.cnf: content differs",
                         "CHANGED database login /usr/local/zelvora/includes/zelvora.conf: "
                         "login expected yes, found no",
                         "UNCHECKED database accounts anonymous" + refused,
                         "UNCHECKED database accounts remote root" + refused,
                         program_mode,
                     }));
  ExpectVerifyEvents(dropped);
}

class MnNodeTest : public E2eTest, public ::testing::WithParamInterface<MnCase> {};

TEST_P(MnNodeTest, InstallsTheNodeWithItsDatabase) {
  const MnCase& c = GetParam();
  const install::Sequence& sequence = SequenceFor(c.profile);
  host_.SetOs(c.os);
  if (!c.os_release.empty()) host_.SetOsRelease(c.os_release);
  if (!c.hostname.empty()) host_.SetHostname(c.hostname);
  if (c.leftovers) AddLeftovers(host_);
  host_.ServePanelRelease();
  // The human output is the same with events as without them.
  host_.SendEvents();
  const RunResult run = host_.RunInstaller(WithEvents(c.args), c.input);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::optional<Credentials> creds = ParseCredentials(host_.ReadChanged(kCredentialsPath));
  ASSERT_TRUE(creds) << host_.ReadChanged(kCredentialsPath);
  ExpectEventStream(host_, run);
  for (const std::string& secret : {creds->password, creds->enc}) {
    EXPECT_THAT(run.events, Not(HasSubstr(secret))) << "no event carries the database's password";
  }
  EXPECT_EQ(RunEndEvent(run)["report"].value("admin_url", ""), "https://192.0.2.10/admincp");

  // Every host program in order; the progress, with the five statements of the
  // last database step; the report with the node's address and first login.
  std::vector<std::string> calls = PreCheckCalls(sequence);
  const std::vector<std::string> steps = ExpectedCalls(sequence);
  calls.insert(calls.end(), steps.begin(), steps.end());
  EXPECT_THAT(MaskedCalls(host_.Calls()), ElementsAreArray(calls));
  // The masked argument is the password the credentials file holds.
  EXPECT_THAT(host_.Calls(), Contains("mysqladmin -u root password " + creds->password));
  const NodeFacts facts = {.hostname = c.hostname.empty() ? "node1.simhost.test" : c.hostname,
                           .os_version = c.os_version,
                           .data_dir_found = c.leftovers};
  std::vector<std::string> progress = Progress(run);
  const std::string moved = MovedAside(progress);
  EXPECT_THAT(progress, ElementsAreArray(Padded(ExpectedProgress(sequence, facts))));
  EXPECT_TRUE(Printed(run.out).ends_with(MnReport("192.0.2.10"))) << Printed(run.out);
  EXPECT_EQ(run.err, kBanner);
  EXPECT_THAT(LogLevels(host_, "error"), IsEmpty());
  EXPECT_THAT(LogLevels(host_, "fatal"), IsEmpty());
  for (const std::string& secret : {creds->password, creds->enc}) {
    EXPECT_THAT(run.out, Not(HasSubstr(secret)));
    EXPECT_THAT(host_.InstallLog(), Not(HasSubstr(secret)));
  }

  // The files: the marker emptied, the server's options, the stack's php, the
  // credentials file; the panel's tree its account's; an earlier data
  // directory kept under its new name.
  const auto [uid, gid] = PanelIds(host_);
  ASSERT_NE(uid, 0u);
  EXPECT_EQ(StatOf(host_.Changed("/usr/local/zelvora/data/use_openssl")).type, "file");
  EXPECT_EQ(host_.ReadChanged("/usr/local/zelvora/data/use_openssl"), "");
  for (const char* version_file : {".os_version", "osversion.dat"}) {
    EXPECT_EQ(host_.ReadChanged(std::string("/usr/local/zelvora/data/") + version_file), "8\n");
  }
  EXPECT_EQ(host_.ReadChanged("/etc/my.cnf"), "[client-server]\n!includedir /etc/my.cnf.d\n");
  EXPECT_EQ(host_.ReadChanged("/etc/my.cnf.d/zelvora.cnf"), kZelvoraCnf);
  EXPECT_NE(host_.Run({"test", "-e", "/root/.my.cnf"}).status, 0) << "root's client options go";
  EXPECT_EQ(StatOf(host_.Changed("/usr/bin/php")).type, "link");
  EXPECT_EQ(fs::read_symlink(host_.Changed("/usr/bin/php")), "/usr/local/zlvstack/php7/bin/php");
  const Stat credentials = StatOf(host_.Changed(kCredentialsPath));
  EXPECT_EQ(credentials.mode, 0640u) << std::oct << credentials.mode;
  EXPECT_EQ(fs::file_size(host_.Changed(kCredentialsPath)), 124u);
  EXPECT_EQ(StatOf(host_.Changed("/usr/local/zelvora/core/zelvorac-nvirt")).mode, 06755u);
  std::size_t owned = 0;
  for (const auto& entry : fs::recursive_directory_iterator(host_.Changed("/usr/local/zelvora"))) {
    const Stat st = StatOf(entry.path());
    EXPECT_TRUE(st.uid == uid && st.gid == gid) << entry.path();
    ++owned;
  }
  EXPECT_GT(owned, 10u);
  if (c.leftovers) {
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(host_.ReadChanged(moved + "/old_panel/clients.MYD"), "precious rows\n");
  } else {
    EXPECT_EQ(moved, "");
  }

  // The panel's database as the server shows it, and who can log in.
  const std::vector<std::string> db_calls = host_.Calls();
  const std::string& db = creds->db;
  const RunResult queried = host_.Run({
      kDbSteps,
      "start",
      SqlStep("0", creds->user, creds->password, fmt::format(kSchemaColumnsQuery, db)),
      SqlStep("0", creds->user, creds->password,
              fmt::format("SELECT * FROM `{0}`.administrators; SELECT * FROM `{0}`.configuration; "
                          "SELECT * FROM `{0}`.nodes; SELECT SUM(TABLE_ROWS), COUNT(*) FROM "
                          "information_schema.TABLES WHERE TABLE_SCHEMA = '{0}'",
                          db)),
      SqlStep("0", "root", creds->password, "SELECT CURRENT_USER()"),
      SqlStep("0", creds->user, creds->password, "SELECT CURRENT_USER()"),
      SqlStep("0", "root", creds->password, std::string(kPasswordlessAccounts)),
      SqlStep("0", "root", creds->password, "SHOW DATABASES LIKE 'test'"),
      SqlStep("0", "root", creds->password, std::string(kAnonymousAccess)),
      SqlStep("0", "root", "-", "SELECT 1"),
      SqlStep("0", creds->user, "-", "SELECT 1"),
      SqlStep("65534", "nobody", "-", "SELECT 1"),
      SqlStep("65534", "root", "Wr0ngPassw0rd", "SELECT 1"),
  });
  ASSERT_EQ(queried.status, 0) << queried.out << queried.err;
  const std::vector<SqlOutcome> blocks = SqlBlocks(queried.out);
  ASSERT_EQ(blocks.size(), 11u) << queried.out;
  EXPECT_EQ(blocks[0].out, SchemaAfterUpdater());
  EXPECT_EQ(blocks[1].out, "1\tadmin\t" + std::string(kAdminDigest) +
                               "\t\t\t\tActive\t1\t0\n"
                               "0\t0\t\t\t\t\tdefault\tdefault\t0\t1\tbootstrap\t0\n"
                               "1\tlocalhost\t192.0.2.10\t" +
                               facts.hostname +
                               "\tLOCALNODEKEYNOTINUSE\tLOCALNODEKEYNOTINUSE\tn/a\t\t22\tActive\t"
                               "openvz\tx86_64\t" +
                               c.os_version + "\n3\t18\n");
  EXPECT_EQ(blocks[2].out, "root@localhost\n");
  EXPECT_EQ(blocks[3].out, creds->user + "@localhost\n");
  EXPECT_EQ(blocks[4].out, "") << "no account without a password";
  EXPECT_EQ(blocks[5].out, "") << "no test database";
  EXPECT_EQ(blocks[6].out, "") << "no anonymous account, no grant on test names";
  for (std::size_t i = 7; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i].exit, 1) << blocks[i].out;
    EXPECT_THAT(blocks[i].out, HasSubstr(" (28000): Access denied for user"));
  }
  EXPECT_THAT(MaskedCalls(host_.Calls()), ElementsAreArray(MaskedCalls([&] {
                std::vector<std::string> all = db_calls;
                all.push_back("systemctl start mariadb");
                return all;
              }())));
  // Once, on the node already complete: -verify, clean and after drifts.
  if (c.leftovers) ExpectVerified(host_, *creds);
}

INSTANTIATE_TEST_SUITE_P(Profiles, MnNodeTest, ::testing::ValuesIn(kMnCases),
                         [](const ::testing::TestParamInfo<MnCase>& info) {
                           return info.param.name;
                         });

// Everything of the upper layer but the installation log and the run lock
// (each run writes its own id there): path, type, mode, owner, modification
// time and content.
std::map<std::string, std::string> UpperLayer(const SimHost& host) {
  std::map<std::string, std::string> entries;
  const std::string upper = host.Changed("/");
  for (const auto& entry : fs::recursive_directory_iterator(upper)) {
    const std::string path = entry.path().string().substr(upper.size());
    if (path == "var/log/zelvora/installer.log" || path == "run/zelvora-installer.lock") continue;
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string facts = fmt::format("{:o} {}:{} {}.{}", st.st_mode, st.st_uid, st.st_gid,
                                    st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) facts += " " + host.ReadChanged("/" + path);
    entries[path] = facts;
  }
  return entries;
}

// A run that failed after the database server was installed leaves the
// package behind; the next run is refused at its pre-checks with the message
// for that package and changes nothing.
class MnRerunTest : public E2eTest {};

TEST_F(MnRerunTest, RunAfterAFailurePastTheEngineIsRefusedAndChangesNothing) {
  host_.ServePanelRelease();
  // The root password cannot be set: the server is installed and running, the
  // panel's software is not there yet.
  host_.AddStubRule(
      {.program = "mysqladmin", .args = "*", .status = 1, .out = "", .err = "refused\n"});
  const RunResult failed = host_.RunInstaller({"--install-by-profile", "almalinux-8-mn"});
  ASSERT_EQ(failed.status, 1) << failed.out << failed.err;
  ASSERT_THAT(LogLevels(host_, "fatal"),
              ElementsAre(HasSubstr("Failed to configure database engine: Failed to set "
                                    "password for MySQL user \\\"root\\\": ")));

  const std::map<std::string, std::string> before = UpperLayer(host_);
  const std::size_t calls_before = host_.Calls().size();
  const std::string log_before = host_.InstallLog();
  const RunResult again = host_.RunInstaller({"--install-by-profile", "almalinux-8-mn"});
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  EXPECT_EQ(Printed(again.out),
            "Installation pre-checks were not passed:\n"
            "- In order to install Zelvora management node please remove RPM-package "
            "mariadb-server and restart the installation\n");
  const std::vector<std::string> calls = host_.Calls();
  EXPECT_THAT(
      std::vector<std::string>(calls.begin() + static_cast<long>(calls_before), calls.end()),
      ElementsAreArray(PreCheckCalls(SequenceFor("almalinux-8-mn"))));
  EXPECT_EQ(UpperLayer(host_), before) << "the refused run changes nothing";
  EXPECT_THAT(LogLevels(host_, "fatal"), ::testing::SizeIs(1)) << "no fatal line of its own";
  EXPECT_TRUE(host_.InstallLog().starts_with(log_before));
}

}  // namespace
}  // namespace zelvora::e2e
