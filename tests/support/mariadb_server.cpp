/*
 * Runs a throwaway database server: the constructor creates the data directory, launches the
 * daemon and polls its Unix socket until a connection succeeds. Failures it detects are recorded
 * in unavailable_ instead of thrown, so a test has to look there before it sends statements. One
 * helper starts all three programs and either waits for the exit status or hands the pid back;
 * only the daemon's pid is kept, for Stop to end and reap.
 */
#include "support/mariadb_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace zelvora::testing {
namespace {

constexpr const char* kServer = "/usr/sbin/mariadbd";
constexpr const char* kInstallDb = "/usr/bin/mariadb-install-db";
constexpr const char* kClient = "/usr/bin/mariadb";

// Runs argv with both output streams in `out` (or into log_path when given);
// returns the exit status, or -1. Leaves the child running when `wait` is false.
int Spawn(const std::vector<std::string>& args, const std::string& log_path, pid_t* pid_out,
          std::string* out = nullptr) {
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out != nullptr) {
    if (::pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // File actions run in the order they were added, so descriptor 1 is already the log when 2 is
    // copied from it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // argv needs writable strings, so its pointers refer to this copy, which has to outlive the
  // posix_spawn call.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end first, because read reports end of file only once no writer is
  // left. Draining the pipe before waitpid keeps a child that writes more than the pipe holds from
  // blocking forever.
  if (out != nullptr) {
    ::close(pipe_fds[1]);
    if (spawned == 0) {
      char buf[4096];
      for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out->append(buf, n);
    }
    ::close(pipe_fds[0]);
  }
  if (spawned != 0) return -1;
  if (pid_out != nullptr) {
    *pid_out = pid;
    return 0;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Answers(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The last byte stays zero from the initialisation, which terminates the path.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

MariadbServer::MariadbServer() : socket_(dir_.Join("mysql.sock")) {
  if (::geteuid() != 0) {
    unavailable_ = "the test server runs as root, as the installer does";
    return;
  }
  if (::access(kServer, X_OK) != 0 || ::access(kInstallDb, X_OK) != 0) {
    unavailable_ = "no MariaDB server installed (scripts/setup.sh installs it)";
    return;
  }
  const std::string data = dir_.Join("data");
  const std::string log = dir_.Join("server.log");
  if (Spawn({kInstallDb, "--no-defaults", "--user=root", "--datadir=" + data, "--skip-test-db"},
            log, nullptr) != 0) {
    unavailable_ = "mariadb-install-db failed; see " + log;
    return;
  }
  if (Spawn({kServer, "--no-defaults", "--user=root", "--datadir=" + data, "--socket=" + socket_,
             "--skip-networking", "--pid-file=" + dir_.Join("server.pid"), "--log-error=" + log},
            log, &pid_) != 0) {
    unavailable_ = "mariadbd did not start";
    return;
  }
  // 600 tries with 50 ms between them give the server about 30 seconds.
  for (int i = 0; i < 600; ++i) {
    if (Answers(socket_)) return;
    int status = 0;
    // A server that has already exited is reaped here, and pid_ is reset so that Stop cannot
    // signal a pid the kernel has since reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  unavailable_ = "mariadbd did not answer on its socket; see " + log;
}

MariadbServer::~MariadbServer() { Stop(); }

void MariadbServer::Stop() {
  // Covers a server that never started and a second call, such as the destructor's after a test
  // stopped the server itself.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string MariadbServer::Sql(std::string_view statements) const {
  std::string out;
  const int status = Spawn({kClient, "--no-defaults", "--socket=" + socket_, "-u", "root", "-N",
                            "-B", "-e", std::string(statements)},
                           "", nullptr, &out);
  if (status != 0) return "ERROR: " + out;
  return out;
}

}  // namespace zelvora::testing
