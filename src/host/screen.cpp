#include "host/screen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora::host {
namespace {

constexpr std::string_view kClearProgram = "clear";

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first executable file named `name` in a directory of PATH. Empty and
// relative elements are passed over: root must not run a `clear` that happens
// to lie in whatever directory the installer was started from.
std::optional<std::string> LookPath(std::string_view name) {
  const char* path_env = std::getenv("PATH");
  if (path_env == nullptr || *path_env == '\0') return std::nullopt;
  std::string_view dirs(path_env);
  for (;;) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    const std::string candidate = dir + "/" + std::string(name);
    if (dir.starts_with('/') && IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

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
  const std::optional<std::string> path = LookPath(kClearProgram);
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
