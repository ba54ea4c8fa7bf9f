#include "support/fake_mysql_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace zelvora::testing {
namespace {

const std::string kScript = std::string(ZELVORA_TEST_SOURCE_DIR) + "/support/fake_mysql_server.py";

}  // namespace

FakeMysqlServer::FakeMysqlServer(const std::string& mode, const std::string& wanted_file)
    : socket_(dir_.Join("mysql.sock")) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("fake MySQL server: pipe");
  const std::string log = dir_.Join("server.log");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    const char* argv[] = {"python3",   kScript.c_str(),     mode.c_str(), socket_.c_str(),
                          log.c_str(), wanted_file.c_str(), nullptr};
    if (wanted_file.empty()) argv[5] = nullptr;
    ::execvp(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 10000) > 0) {
    char buf[64];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (line != "ready\n") throw std::runtime_error("fake MySQL server did not start: " + mode);
}

FakeMysqlServer::~FakeMysqlServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string FakeMysqlServer::Log() const { return ReadFile(dir_.Join("server.log")); }

}  // namespace zelvora::testing
