// A run on the installer's own standard output (the terminal), for `clear`.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/gotext.h"
#include "proc/child_process.h"
#include "proc/host_runs.h"

namespace zelvora::proc {
namespace {

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecOnTerminal(const char* path, char* const argv[], char* const envp[]) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDERR_FILENO) < 0) {
    ::_exit(127);
  }
  ::execve(path, argv, envp);
  ::_exit(127);
}

}  // namespace

RunResult RunOnTerminal(const Command& command) {
  const char* path_env = std::getenv("PATH");
  const Result<std::string> path =
      LookPathIn(command.program, path_env == nullptr ? "" : path_env, RelativeEntries::kSkip);
  if (!path) return {Fail(path.error()), -1};
  std::vector<std::string> argv_strings{command.program};
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env = MergedEnvironment(command.env);
  const std::vector<char*> argv = CStrings(argv_strings);
  const std::vector<char*> envp = CStrings(env);
  const pid_t pid = ::fork();
  if (pid < 0) return {Fail(Error::FromErrno(errno, "fork", *path)), -1};
  if (pid == 0) ExecOnTerminal(path->c_str(), argv.data(), envp.data());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {Fail(Error::FromErrno(errno, "wait", *path)), -1};
  }
  if (!WIFEXITED(status)) {
    return {Fail(gotext::WaitStatusText(status), ErrorKind::kHostProgram), -1};
  }
  if (WEXITSTATUS(status) != 0) {
    return {Fail(gotext::WaitStatusText(status), ErrorKind::kHostProgram), WEXITSTATUS(status)};
  }
  return {std::string(), 0};
}

}  // namespace zelvora::proc
