/*
 * Downloads a release file into a pending file, hashes it on the way and gives it its name only
 * when byte count and digest match the manifest entry found by the URL's path. Address, listing
 * and size limit are checked first, since they need no network. The download callback feeds the
 * digest and the counter together, so both describe the same bytes. The open descriptor then moves
 * into the returned VerifiedArchive.
 */
#include "release/verified_archive.h"

#include <fmt/format.h>

#include <chrono>

#include "base/gotext.h"
#include "release/verify.h"
#include "settings/build_settings.h"

namespace zelvora::release {
namespace {

// Readable by all, writable by root alone, whatever the file-creation mask
// lets through: another account must not change the bytes between their check
// and their use.
constexpr mode_t kFileMode = 0644;

}  // namespace

net::DownloadOptions ArchiveDownloadOptions() {
  net::DownloadOptions options;
  options.transport.time_limit = std::chrono::seconds(settings::kArchiveDownloadSeconds);
  return options;
}

Result<VerifiedArchive> FetchVerifiedFile(const std::string& path, const std::string& url,
                                          std::string_view noun, const Manifest& manifest,
                                          std::uint64_t max_bytes,
                                          const net::DownloadOptions& options) {
  const std::string what = fmt::format("{} {}", noun, gotext::Quote(path));
  // The query plays no part in the lookup: a request target of /a/b.tgz?x=1 is searched as
  // /a/b.tgz.
  const auto listed_path = SignedPathOf(url);
  if (!listed_path) return VerifyFail(what, "the address does not parse");
  const ManifestFile* listed = manifest.Find(*listed_path);
  if (listed == nullptr) {
    return VerifyFail(what, fmt::format("the release manifest lists no {}", *listed_path));
  }
  // A size equal to max_bytes passes. The listed size becomes the download's own limit below, so
  // max_bytes bounds that as well.
  if (listed->size > max_bytes) {
    return VerifyFail(what, fmt::format("the release manifest lists {} bytes, more than the {} "
                                        "accepted",
                                        listed->size, max_bytes));
  }

  auto digest = Sha256::New();
  if (!digest) return Fail(digest.error());
  std::uint64_t received = 0;
  net::DownloadOptions download = options;
  download.file_mode = kFileMode;
  // No more than the manifest lists is taken.
  auto file = net::DownloadPending(path, url, listed->size, download,
                                   [&digest, &received](std::string_view piece) {
                                     digest->Update(piece);
                                     received += piece.size();
                                   });
  if (!file) {
    // The limit given was the manifest's size, so exceeding it is a mismatch with the manifest: it
    // is reported as a failed verification and not logged as a failed try.
    if (file.error().Is(ErrorKind::kTooLarge)) {
      return VerifyFail(
          what, fmt::format("larger than the {} bytes the release manifest lists", listed->size));
    }
    net::LogFailedTry(1, url, path, file.error(), options);
    return Fail(file.error());
  }
  // The new file is removed with `file` when it is refused.
  if (received != listed->size) {
    // Compared before the digest, so a short file is reported with both counts and not as a digest
    // mismatch.
    return VerifyFail(what, fmt::format("{} bytes, not the {} the release manifest lists", received,
                                        listed->size));
  }
  // Final gives raw bytes, so the manifest's value must be raw too, not hex text.
  if (digest->Final() != listed->sha256) {
    return VerifyFail(what, "its SHA-256 digest is not the one the release manifest lists");
  }
  auto fd = file->CommitKeepingOpen();
  if (!fd) {
    auto failure = Error::Wrap(
        fmt::format("failed to create {} for {}", gotext::Quote(path), gotext::Quote(url)),
        fd.error());
    net::LogFailedTry(1, url, path, failure, options);
    return Fail(std::move(failure));
  }
  return VerifiedArchive(std::move(*fd), path);
}

Result<VerifiedArchive> FetchVerifiedArchive(const std::string& path, const std::string& url,
                                             const Manifest& manifest,
                                             const net::DownloadOptions& options) {
  return FetchVerifiedFile(path, url, "archive", manifest, settings::kMaxArchiveBytes, options);
}

}  // namespace zelvora::release
