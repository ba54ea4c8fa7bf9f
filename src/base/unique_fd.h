// An owned file descriptor, closed when it goes out of scope. It reports a
// failed close only to a caller of Close(): the base layer logs nothing. The
// installer's own files, archives and sockets are held by fs::LoggedFd, which
// logs that failure.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace zelvora {

class UniqueFd {
 public:
  UniqueFd() = default;
  // `name` (a path, or a short description) appears in the close failure's text.
  explicit UniqueFd(int fd, std::string name = "") : fd_(fd), name_(std::move(name)) {}
  UniqueFd(UniqueFd&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      (void)Close();
      fd_ = std::exchange(other.fd_, -1);
      name_ = std::move(other.name_);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { (void)Close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes now (nothing to do when empty); a failure reads
  // "close <name>: <system error>". The descriptor is released either way.
  Status Close();

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace zelvora
