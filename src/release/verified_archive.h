// A release file as root may use it: fetched, checked against the release
// manifest and put in place in one go, and held open on the descriptor it was
// written through. The download directory of the archives belongs to the
// panel's account, so nothing is ever read back by path: extraction takes only
// a VerifiedArchive and reads the bytes that were hashed as they were written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fs/logged_fd.h"
#include "net/download.h"
#include "release/manifest.h"

namespace zelvora::release {

class VerifiedArchive;

// Downloads url into a new file in path's directory that has no name until it
// is checked (net::DownloadPending: never writable by group or others), taking
// no more bytes than the manifest lists for url's path and hashing them as
// they are written; checks the size and SHA-256 digest against the manifest's
// and only then renames the file over path. A failed download or a refused
// file leaves whatever stood at path untouched and no partial file behind.
//
// `noun` names the file in messages ("archive", "file"). A file the manifest
// does not list, or lists as larger than max_bytes, or whose size or digest
// differs, fails with kind kVerification as `failed to verify <noun>
// "<path>": <what is wrong>`. Download failures are DownloadFile's, each first
// logged as a failed try (net::LogFailedTry) the way every download logs one.
Result<VerifiedArchive> FetchVerifiedFile(const std::string& path, const std::string& url,
                                          std::string_view noun, const Manifest& manifest,
                                          std::uint64_t max_bytes,
                                          const net::DownloadOptions& options);

// The download options of release files: each attempt limited to the build's
// settings::kArchiveDownloadSeconds.
net::DownloadOptions ArchiveDownloadOptions();

// FetchVerifiedFile for a release archive: up to settings::kMaxArchiveBytes.
Result<VerifiedArchive> FetchVerifiedArchive(
    const std::string& path, const std::string& url, const Manifest& manifest,
    const net::DownloadOptions& options = ArchiveDownloadOptions());

class VerifiedArchive {
 public:
  VerifiedArchive(VerifiedArchive&&) noexcept = default;
  VerifiedArchive& operator=(VerifiedArchive&&) noexcept = default;

  // Where the archive was put; for messages, never to read it back.
  const std::string& path() const { return path_; }
  // The descriptor the bytes were written through and checked on.
  int fd() const { return fd_.get(); }

 private:
  friend Result<VerifiedArchive> FetchVerifiedFile(const std::string&, const std::string&,
                                                   std::string_view, const Manifest&, std::uint64_t,
                                                   const net::DownloadOptions&);
  VerifiedArchive(fs::LoggedFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  fs::LoggedFd fd_;
  std::string path_;
};

}  // namespace zelvora::release
