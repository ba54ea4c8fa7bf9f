// A downloaded release archive, opened once: the signature is checked on the
// bytes of this descriptor and the archive is extracted from the same one, so
// that nothing swapped in at the path between the two (the download directory
// belongs to the panel's account) is ever extracted.
#pragma once

#include <string>

#include "base/error.h"
#include "fs/logged_fd.h"

namespace zelvora::release {

class ArchiveFile {
 public:
  // Opens path with O_NOFOLLOW | O_NONBLOCK and requires fstat to show a
  // regular file. Failures are the system's error ("open <path>: no such file
  // or directory") or "<path> is a <type>, not a regular file".
  static Result<ArchiveFile> Open(const std::string& path);

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // Back to the first byte, for the next reader of the same bytes.
  Status Rewind();

 private:
  ArchiveFile(fs::LoggedFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  fs::LoggedFd fd_;
  std::string path_;
};

}  // namespace zelvora::release
