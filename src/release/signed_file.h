// Files other than archives that decide what root installs, such as the panel's
// repository file (/etc/yum.repos.d/kadrimoor.repo tells dnf where to take
// packages from), are listed in the release manifest and checked like the
// archives (docs/release-signing.md), through the archives' own FetchVerifiedFile.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "net/download.h"
#include "release/manifest.h"
#include "release/verified_archive.h"

namespace zelvora::release {

// The largest panel repository file accepted.
inline constexpr std::uint64_t kMaxRepositoryFileBytes = 1 << 20;

// FetchVerifiedFile for a file named "file" in messages: the new file has no
// name until it is checked (the directory's "*.repo" readers never see it) and
// is renamed over path only then. A failed download or a refused file leaves
// any earlier file at path untouched and no partial file behind. Download
// failures are DownloadFile's, logged first as "try 1 failed to download ...";
// a file the manifest does not list as it is fails with kind kVerification as
// `failed to verify file "<path>": <what is wrong>`.
Status DownloadSignedFile(const std::string& path, const std::string& url, const Manifest& manifest,
                          std::uint64_t max_bytes,
                          const net::DownloadOptions& options = ArchiveDownloadOptions());

}  // namespace zelvora::release
