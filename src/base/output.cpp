#include "base/output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace zelvora {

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

void WriteOut(std::string_view text) { (void)WriteAll(STDOUT_FILENO, text); }
void WriteErr(std::string_view text) { (void)WriteAll(STDERR_FILENO, text); }

}  // namespace zelvora
