/*
 * Opens a release archive as a regular file and keeps its descriptor together with the path, so
 * that a second reader can start again from the first byte.
 */
#include "release/archive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fs/safe_open.h"

namespace zelvora::release {

Result<ArchiveFile> ArchiveFile::Open(const std::string& path) {
  auto fd = fs::OpenRegularFile(path, O_RDONLY, fs::FinalLink::kNotFollowed);
  if (!fd) return Fail(fd.error());
  return ArchiveFile(std::move(*fd), path);
}

Status ArchiveFile::Rewind() {
  if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return ErrnoFail(errno, "seek", path_);
  return {};
}

}  // namespace zelvora::release
