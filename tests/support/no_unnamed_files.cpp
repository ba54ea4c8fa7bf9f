/*
 * Forks a child, installs a seccomp filter in it on request, runs the callback there and sends the
 * returned string to the parent through a pipe. An installed filter cannot be removed, so it goes
 * into a process that ends after the callback.
 */
#include "support/no_unnamed_files.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace zelvora::testing {
namespace {

// openat with O_TMPFILE among its flags fails with EOPNOTSUPP; everything
// else passes. The flags are the low half of the third argument.
bool RefuseUnnamedFiles() {
  // O_TMPFILE contains the O_DIRECTORY bit, and BPF_JSET matches on any shared bit, so keeping it
  // would also refuse ordinary directory opens.
  constexpr unsigned kUnnamedFlag = O_TMPFILE & ~O_DIRECTORY;
  // Jump offsets count the instructions to skip: another system call skips 3 and a clear flag
  // skips 1, both landing on the final ALLOW.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamedFlag, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

std::string InChildProcess(bool without_unnamed_files, const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string result =
        without_unnamed_files && !RefuseUnnamedFiles() ? "seccomp filter refused" : fn();
    const ssize_t ignored = ::write(fds[1], result.data(), result.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return "fork failed";
  }
  std::string result;
  char buffer[4096];
  // Reading to end of file before waitpid lets the child finish writing a result larger than the
  // pipe holds.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child process died: " + result;
  }
  return result;
}

}  // namespace zelvora::testing
