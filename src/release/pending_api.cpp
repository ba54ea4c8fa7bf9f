/*
 * Puts archive and signed-file operations on top of calls that take a path or a descriptor.
 * Extraction reads from the archive's open descriptor, and a download reaches its final name only
 * through a rename after its check.
 */
#include "release/pending_api.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "net/download.h"
#include "release/untar.h"
#include "release/verify.h"

namespace zelvora::release {

Result<ArchiveFile> ArchiveFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrnoFail(errno, "open", path);
  return ArchiveFile(path, fs::LoggedFd(fd, path));
}

Status VerifyArchive(ArchiveFile& archive, const std::string& url) {
  return VerifyArchive(archive.path(), url);
}

Status UntarGz(const std::string& dst, ArchiveFile& archive) {
  // The offset belongs to the open descriptor, so an earlier reader may have left it past the
  // first byte.
  if (::lseek(archive.fd(), 0, SEEK_SET) < 0) return ErrnoFail(errno, "seek", archive.path());
  return UntarGz(dst, archive.fd());
}

Status DownloadSignedFile(const std::string& path, const std::string& url,
                          std::uint64_t /*max_bytes*/) {
  const std::filesystem::path final_path(path);
  // For /etc/yum.repos.d/kadrimoor.repo this gives /etc/yum.repos.d/.kadrimoor.repo.part; the same
  // directory lets rename replace the file in one step.
  const std::string temp =
      fmt::format("{}/.{}.part", final_path.parent_path().string(), final_path.filename().string());
  Status done = net::DownloadFileRetryable(temp, url, 1);
  if (done) done = VerifyArchive(temp, url);
  if (done && ::rename(temp.c_str(), path.c_str()) != 0) done = ErrnoFail(errno, "rename", temp);
  // Covers a failure at any step above; the result of unlink is ignored, so the caller gets the
  // first error.
  if (!done) ::unlink(temp.c_str());
  return done;
}

}  // namespace zelvora::release
