#include "host/screen.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proc/child_process.h"

namespace zelvora::host {
namespace {

constexpr std::string_view kClearProgram = "clear";

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecClear(const char* path, char* const argv[]) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDERR_FILENO) < 0) {
    ::_exit(127);
  }
  ::execve(path, argv, environ);
  ::_exit(127);
}

}  // namespace

void ClearScreen() {
  // Empty and relative elements of PATH are passed over: root must not run a
  // `clear` that happens to lie in whatever directory the installer was started from.
  const char* path_env = std::getenv("PATH");
  const Result<std::string> path = proc::LookPathIn(
      kClearProgram, path_env == nullptr ? "" : path_env, proc::RelativeEntries::kSkip);
  if (!path) return;
  std::string arg0(kClearProgram);
  char* const argv[] = {arg0.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) ExecClear(path->c_str(), argv);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace zelvora::host
