// TEMPORARY: the shapes of the release-layer operations that the hostile-input
// work brings (one descriptor per archive, size caps, the signed repository
// file), made here from the operations that exist today so that the node
// installations can be written against them. This file goes when that work is
// merged; the installation steps keep their calls unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "fs/logged_fd.h"

namespace zelvora::release {

// An archive opened once (no link followed), verified and extracted through
// the same descriptor.
class ArchiveFile {
 public:
  static Result<ArchiveFile> Open(const std::string& path);
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  ArchiveFile(std::string path, fs::LoggedFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  fs::LoggedFd fd_;
};

// Fetches url + ".sig" and checks the open archive against it.
Status VerifyArchive(ArchiveFile& archive, const std::string& url);
// Rewinds and extracts the same descriptor below dst.
Status UntarGz(const std::string& dst, ArchiveFile& archive);
// Downloads url to a temporary name beside path (never ending in the final
// name's suffix), checks it against url + ".sig", and only then renames it
// over path; a refused or failed download leaves path as it was.
Status DownloadSignedFile(const std::string& path, const std::string& url, std::uint64_t max_bytes);

}  // namespace zelvora::release
