#include "install/event_stream.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/gotext.h"
#include "base/sigpipe.h"
#include "logger/logger.h"

namespace zelvora::install {
namespace {

// A pipe this large holds a whole installation's events, so a reader that
// reads late loses nothing.
constexpr int kPipeBytes = 1 << 20;

std::string NotOpen(int fd) { return fmt::format("descriptor {} is not open for writing", fd); }

}  // namespace

Result<EventStream> EventStream::Open(int fd) {
  // Standard input, output and error belong to the operator's terminal.
  if (fd >= 0 && fd <= STDERR_FILENO) {
    return Fail(fmt::format("descriptor {} is one of the standard streams", fd));
  }
  const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return Fail(NotOpen(fd));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(NotOpen(fd));
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return Fail(NotOpen(fd));
  if (S_ISSOCK(st.st_mode)) return EventStream(fd, fd, UniqueFd(), true, "");
  // Writes to a file never wait on a reader; the caller's offset and append
  // mode stay in use.
  if (S_ISREG(st.st_mode)) return EventStream(fd, fd, UniqueFd(), false, "");
  // A pipe, FIFO or terminal: a description of the installer's own, so that
  // O_NONBLOCK does not reach the caller's.
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  const int own = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (own < 0) {
    // A pipe whose reader has closed its end already.
    if (errno == ENXIO) {
      return EventStream(fd, fd, UniqueFd(), false,
                         fmt::format("the reader of descriptor {} has gone", fd));
    }
    return Fail(
        fmt::format("descriptor {} cannot be opened again: {}", fd, gotext::ErrnoText(errno)));
  }
  if (S_ISFIFO(st.st_mode)) (void)::fcntl(own, F_SETPIPE_SZ, kPipeBytes);
  return EventStream(fd, own, UniqueFd(own, self), false, "");
}

EventStream::EventStream(EventStream&& other) noexcept
    : fd_(other.fd_),
      target_(other.target_),
      own_(std::move(other.own_)),
      socket_(other.socket_),
      ended_(other.ended_),
      pending_note_(std::move(other.pending_note_)) {}

void EventStream::WriteLine(std::string_view line, bool droppable) {
  const std::lock_guard lock(mutex_);
  if (ended_) {
    if (!pending_note_.empty()) End(std::exchange(pending_note_, std::string()));
    return;
  }
  const std::string text = std::string(line) + "\n";
  std::size_t written = 0;
  SigpipeHeld held;
  while (written < text.size()) {
    const char* data = text.data() + written;
    const std::size_t left = text.size() - written;
    const ssize_t n = socket_ ? ::send(target_, data, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(target_, data, left);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE) held.TakeBackRaised();
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && written == 0 && droppable) return;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      End(fmt::format("the reader of descriptor {} does not keep up", fd_));
    } else {
      End(fmt::format("descriptor {}: {}", fd_, gotext::ErrnoText(errno)));
    }
    return;
  }
}

bool EventStream::Ended() const {
  const std::lock_guard lock(mutex_);
  return ended_;
}

void EventStream::End(std::string reason) {
  ended_ = true;
  (void)own_.Close();
  logger::Get().log.Info(
      fmt::format("No more installation events are written: {}; the installation goes on", reason));
}

}  // namespace zelvora::install
