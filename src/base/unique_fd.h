// An owned file descriptor, closed when it goes out of scope. A failed close is
// logged at error level ("failed to close output resource: ...") and otherwise
// ignored, the way every file, archive and socket of the installer is released.
#pragma once

#include <string>
#include <utility>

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
      Close();
      fd_ = std::exchange(other.fd_, -1);
      name_ = std::move(other.name_);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; a failure is logged, never returned.
  void Close();

 private:
  int fd_ = -1;
  std::string name_;
};

// Closes each resource in the given order, skipping empty ones; a failure to
// close one is logged and the next is closed all the same.
template <typename... Fds>
void CloseWrapper(Fds&... fds) {
  (fds.Close(), ...);
}

}  // namespace zelvora
