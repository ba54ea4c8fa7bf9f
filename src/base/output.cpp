/*
 * Sends text to file descriptors without buffering. WriteOut and WriteErr go through
 * WriteTerminal, which adds the terminal's rules to WriteAll. They share one flag that only ever
 * turns from false to true, so a lost terminal stays lost for the process.
 */
#include "base/output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/sigpipe.h"

namespace zelvora {
namespace {

std::atomic<bool> terminal_gone{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

}  // namespace

Status WriteAll(int fd, std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // EINTR means nothing was written, so the same bytes are tried again.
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
  // Must be in place before the write, since writing to a broken pipe raises SIGPIPE as well as
  // failing with EPIPE.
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
