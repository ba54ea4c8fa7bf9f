/*
 * Starts a Python helper with its standard output on a pipe and waits for the first line.
 * PythonServer takes that line as the port for its URLs and kills the helper when destroyed.
 */
#include "support/python_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace zelvora::testing {
namespace {

const std::string kScript = std::string(ZELVORA_TEST_SOURCE_DIR) + "/support/hostile_server.py";

}  // namespace

StartedScript StartPythonScript(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"python3"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int out[2];
  // Both ends close on exec, but the copy dup2 makes as descriptor 1 does not, so the script keeps
  // its output.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("python helper: pipe");
  StartedScript started;
  started.pid = ::fork();
  if (started.pid == 0) {
    ::dup2(out[1], 1);
    ::execvp(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(out[1]);
  pollfd pfd{out[0], POLLIN, 0};
  // Also ends at end of file or after 10 seconds without output, leaving first_line partial or
  // empty.
  while (started.first_line.find('\n') == std::string::npos && ::poll(&pfd, 1, 10000) > 0) {
    char buf[64];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    started.first_line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  return started;
}

void StopPythonScript(pid_t pid) {
  // kill with pid -1 would signal every process the caller is permitted to signal.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

PythonServer::PythonServer(const std::string& mode) {
  const StartedScript started = StartPythonScript({kScript, mode});
  pid_ = started.pid;
  // atoi stops at the newline and gives 0 for an empty line.
  port_ = std::atoi(started.first_line.c_str());
  if (port_ <= 0) throw std::runtime_error("python server: no port from " + kScript + " " + mode);
}

PythonServer::~PythonServer() { StopPythonScript(pid_); }

std::string PythonServer::Url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

}  // namespace zelvora::testing
