/*
 * Fetches a file checked against the manifest through FetchVerifiedFile and reduces the result to
 * a status, since callers need only the file at its path.
 */
#include "release/signed_file.h"

#include "release/verified_archive.h"

namespace zelvora::release {

Status DownloadSignedFile(const std::string& path, const std::string& url, const Manifest& manifest,
                          std::uint64_t max_bytes, const net::DownloadOptions& options) {
  auto file = FetchVerifiedFile(path, url, "file", manifest, max_bytes, options);
  if (!file) return Fail(file.error());
  return {};
}

}  // namespace zelvora::release
