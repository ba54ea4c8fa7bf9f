// How the installer releases its files, archives and sockets: a failure to
// close is logged at error level ("failed to close output resource: ...") and
// otherwise ignored, since nothing useful can follow it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace zelvora::fs {

// Logs "failed to close output resource: <reason>" at error level.
void LogCloseFailure(std::string_view reason);

// An owned file descriptor whose close, explicit or at the end of its scope,
// logs a failure.
class LoggedFd {
 public:
  LoggedFd() = default;
  // `name` (a path, or a short description) appears in the close failure's text.
  explicit LoggedFd(int fd, std::string name = "") : fd_(fd, std::move(name)) {}
  LoggedFd(LoggedFd&&) noexcept = default;
  LoggedFd& operator=(LoggedFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::move(other.fd_);
    }
    return *this;
  }
  ~LoggedFd() { Close(); }

  int get() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release() { return fd_.release(); }
  // Closes now; a failure is logged, never returned.
  void Close();

 private:
  UniqueFd fd_;
};

// Closes each resource in the given order, skipping empty ones; a failure to
// close one is logged and the next is closed all the same.
template <typename... Fds>
void CloseWrapper(Fds&... fds) {
  (fds.Close(), ...);
}

}  // namespace zelvora::fs
