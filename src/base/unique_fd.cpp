#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/error.h"
#include "logger/logger.h"

namespace zelvora {

void UniqueFd::Close() {
  if (fd_ < 0) return;
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried.
  if (::close(fd) != 0) {
    const Error err = Error::FromErrno(errno, "close", name_.empty() ? std::to_string(fd) : name_);
    logger::Get().log.Error(fmt::format("failed to close output resource: {}", err.message()));
  }
}

}  // namespace zelvora
