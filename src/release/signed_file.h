// Files other than archives that decide what root installs, such as the panel's
// repository file (/etc/yum.repos.d/kadrimoor.repo tells dnf where to take
// packages from), are published and checked like the archives: a detached
// signature at the file's address plus ".sig", Ed25519 over the SHA-256
// digest, with the release key built into the installer (docs/release-signing.md).
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "net/download.h"

namespace zelvora::release {

// The largest panel repository file accepted.
inline constexpr std::uint64_t kMaxRepositoryFileBytes = 1 << 20;

// Fetches url + ".sig", downloads url into a new file beside path (a hidden
// name ending in ".part", which no "*.repo" pattern matches), checks it against
// the signature and only then renames it over path. A failed download or a
// refused signature leaves any earlier file at path untouched and no partial
// file behind. Download failures are DownloadFile's; a signature that is
// missing, malformed or does not match fails with kind kVerification as
// `failed to verify file "<path>": <what is wrong>`.
Status DownloadSignedFile(const std::string& path, const std::string& url, std::uint64_t max_bytes,
                          const net::DownloadOptions& options = {});

}  // namespace zelvora::release
