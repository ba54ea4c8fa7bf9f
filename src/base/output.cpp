#include "base/output.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace zelvora {
namespace {

std::atomic<bool> terminal_gone{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// While it lives, a write to a pipe nobody reads fails with EPIPE instead of
// raising SIGPIPE, whose default action would end the installer; a SIGPIPE
// that such a write raises is taken back before the mask is restored.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    sigset_t pending;
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

  void TakeBackRaised() {
    if (was_pending_) return;
    const timespec none{};
    while (::sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_{};
  sigset_t saved_{};
  bool was_pending_ = false;
};

}  // namespace

Status WriteAll(int fd, std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno, "write", name));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status WriteAll(int fd, std::string_view text) {
  const std::string name = fd == STDOUT_FILENO   ? "/dev/stdout"
                           : fd == STDERR_FILENO ? "/dev/stderr"
                                                 : "fd " + std::to_string(fd);
  return WriteAll(fd, text, name);
}

Status WriteTerminal(int fd, std::string_view text) {
  if (TerminalGone()) return {};
  SigpipeHeld held;
  Status written = WriteAll(fd, text);
  if (written) return written;
  const int err = written.error().sys_errno();
  if (err != EIO && err != EPIPE) return written;
  if (err == EPIPE) held.TakeBackRaised();
  MarkTerminalGone();
  return {};
}

void WriteOut(std::string_view text) { (void)WriteTerminal(STDOUT_FILENO, text); }
void WriteErr(std::string_view text) { (void)WriteTerminal(STDERR_FILENO, text); }

bool TerminalGone() { return terminal_gone.load(); }
void MarkTerminalGone() { terminal_gone.store(true); }

}  // namespace zelvora
