// Runs the database steps on the simulated host for the end-to-end tests, in
// the order given on the command line, until the first failure, which is
// logged at fatal level (status 1) the way the installer's entry does:
//
//   zelvora-db-steps [step...]
//     account        the panel's system account, as the sequence makes it first
//     engine         DbInstallEngine          sqlmode   ValidateSQLMode
//     configure      DbConfigure              schema    DbApplyInitialSchema
//     updater        the three columns the panel's updater adds
//     post           DbPostInstallationChanges; prints "address <ip>"
//     package        the server's package alone (for timing the first start)
//     start, stop    the mariadb service
//     hostname=NAME  the host's name
//     tap=PREFIX     a statement tap in front of the server's socket that
//                    refuses the first statement starting with PREFIX and logs
//                    every statement to /var/log/zelvora/tap.log
//     snapshot, restore   keep and bring back the data directory
//     sql=UID|USER|PASSWORD|QUERY   runs QUERY with the server's own client as
//                    the OS account UID, logging in as USER with PASSWORD ("-"
//                    for none); prints "<<< sql", the client's output and
//                    ">>> exit <status>", and goes on whatever the outcome
//
// Each step's time goes to standard error as "step <name>: <ms> ms" (the name
// without what follows "=").
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/output.h"
#include "db/schema.h"
#include "db/session.h"
#include "db/sql_mode.h"
#include "host/accounts.h"
#include "host/services.h"
#include "install/db_configure.h"
#include "install/db_engine.h"
#include "install/db_post_install.h"
#include "logger/logger.h"
#include "pkgmgr/dnf.h"
#include "proc/runner.h"

extern char** environ;

namespace {

using zelvora::Fail;
using zelvora::Status;
namespace db = zelvora::db;
namespace install = zelvora::install;

constexpr const char* kTapLog = "/var/log/zelvora/tap.log";
constexpr const char* kSnapshot = "/var/lib/mysql.snapshot";

pid_t tap_pid = -1;

Status StartTap(const std::string& prefix) {
  int ready[2];
  if (::pipe(ready) != 0) return Fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  const std::string socket(db::kSocketPath);
  std::vector<std::string> args = {
      "python3", ZELVORA_STATEMENT_TAP, "--socket", socket, "--log", kTapLog, "--refuse", prefix};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&tap_pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (spawned != 0) return Fail("the statement tap did not start");
  char buf[6] = {};
  const ssize_t n = ::read(ready[0], buf, 5);
  ::close(ready[0]);
  if (n != 5) return Fail("the statement tap did not get ready");
  return {};
}

void StopTap() {
  if (tap_pid <= 0) return;
  ::kill(tap_pid, SIGTERM);
  ::waitpid(tap_pid, nullptr, 0);
  tap_pid = -1;
}

// The server's own client: the simulated host keeps the build machine's
// programs that its stubs stand in for below kHostBin.
std::string RealClient() {
  constexpr const char* kHostBin = "/usr/libexec/simhost/host-bin/mariadb";
  return ::access(kHostBin, X_OK) == 0 ? kHostBin : "/usr/bin/mariadb";
}

// The client's output and exit status, without the runner (whose log line
// would carry the password into the installation log).
Status Sql(const std::string& request) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t bar = request.find('|', start);
    if (bar == std::string::npos) return Fail("sql= needs UID|USER|PASSWORD|QUERY");
    parts.push_back(request.substr(start, bar - start));
    start = bar + 1;
  }
  parts.push_back(request.substr(start));
  std::vector<std::string> args = {"/usr/bin/setpriv",
                                   "--reuid=" + parts[0],
                                   "--regid=" + parts[0],
                                   "--clear-groups",
                                   RealClient(),
                                   "--no-defaults",
                                   "--socket=" + std::string(db::kSocketPath),
                                   "-u",
                                   parts[1],
                                   "-N",
                                   "-B"};
  if (parts[2] != "-") args.push_back("-p" + parts[2]);
  args.push_back("-e");
  args.push_back(parts[3]);
  int out[2];
  if (::pipe(out) != 0) return Fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(out[0]);
  int status = -1;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  zelvora::WriteOut(
      fmt::format("<<< sql\n{}>>> exit {}\n", text, WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  return {};
}

// The runner of every step's host programs, and the steps' state on this host.
zelvora::proc::HostRunner runner;
install::NodeState state{.runner = runner};

Status Run(std::string_view program, const std::vector<std::string>& args) {
  auto out = runner.Run({.program = std::string(program), .args = args}).output;
  if (!out) return Fail(out.error());
  return {};
}

Status Step(const std::string& step) {
  if (step == "account")
    return zelvora::host::AddLinuxUser(runner, "zelvora", "/usr/local/zelvora", "/sbin/nologin");
  if (step == "engine") return install::DbInstallEngine(state);
  if (step == "sqlmode") return db::ValidateSQLMode();
  if (step == "configure") return install::DbConfigure(state);
  if (step == "schema") return db::DbApplyInitialSchema();
  if (step == "updater") {
    auto session = db::OpenPanelSession();
    if (!session) return Fail(session.error());
    for (const char* statement :
         {"ALTER TABLE nodes ADD osversion varchar(50) NOT NULL DEFAULT ''",
          "ALTER TABLE configuration ADD clienttemplate2 varchar(100) NOT NULL DEFAULT 'default'",
          "ALTER TABLE configuration ADD clientmobile int(1) NOT NULL DEFAULT '1'"}) {
      if (auto st = session->Execute(statement); !st) return st;
    }
    return {};
  }
  if (step == "post") {
    auto ip = install::DbPostInstallationChanges(state);
    if (!ip) return Fail(ip.error());
    zelvora::WriteOut(fmt::format("address {}\n", *ip));
    return {};
  }
  if (step == "package") return zelvora::pkgmgr::DnfInstall(runner, {"mariadb-server"});
  if (step == "start") return zelvora::host::SystemCtlStart(runner, {"mariadb"});
  if (step == "stop") return zelvora::host::SystemCtlStop(runner, {"mariadb"});
  if (step == "snapshot")
    return Run("/bin/cp", {"-a", std::string(install::kMariadbDataDir), kSnapshot});
  if (step == "restore") {
    if (auto st = Run("/bin/rm", {"-rf", std::string(install::kMariadbDataDir)}); !st) return st;
    return Run("/bin/cp", {"-a", kSnapshot, std::string(install::kMariadbDataDir)});
  }
  if (step.starts_with("hostname=")) {
    const std::string name = step.substr(9);
    if (::sethostname(name.data(), name.size()) != 0) return Fail("sethostname failed");
    return {};
  }
  if (step.starts_with("tap=")) return StartTap(step.substr(4));
  if (step.starts_with("sql=")) return Sql(step.substr(4));
  return Fail(fmt::format("unknown step {}", step));
}

}  // namespace

int main(int argc, char** argv) {
  auto& log = zelvora::logger::Get().log;
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const auto start = std::chrono::steady_clock::now();
    Status st = Step(step);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // The name alone: an sql= step carries a password.
    zelvora::WriteErr(fmt::format("step {}: {} ms\n", step.substr(0, step.find('=')), ms));
    if (!st) {
      StopTap();
      log.Fatal(st.error().message());
      return 1;
    }
  }
  StopTap();
  return 0;
}
