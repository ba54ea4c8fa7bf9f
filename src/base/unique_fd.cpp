#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace zelvora {

Status UniqueFd::Close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  if (::close(fd) != 0) {
    return Fail(Error::FromErrno(errno, "close", name_.empty() ? std::to_string(fd) : name_));
  }
  return {};
}

}  // namespace zelvora
