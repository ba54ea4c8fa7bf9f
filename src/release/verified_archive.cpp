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

Error NoSignature(std::string_view what, const Error& cause) {
  return Error::Wrap(
      fmt::format("failed to verify {}", what),
      Error(fmt::format("no signature: {}", cause.message()), ErrorKind::kVerification));
}

}  // namespace

net::DownloadOptions ArchiveDownloadOptions() {
  net::DownloadOptions options;
  options.transport.time_limit = std::chrono::seconds(settings::kArchiveDownloadSeconds);
  return options;
}

Result<VerifiedArchive> FetchVerifiedFile(const std::string& path, const std::string& url,
                                          std::string_view noun, std::uint64_t max_bytes,
                                          const net::DownloadOptions& options) {
  const std::string what = fmt::format("{} {}", noun, gotext::Quote(path));
  auto signature = net::FetchText(url + ".sig", kMaxSignatureBytes, options);
  if (!signature) return Fail(NoSignature(what, signature.error()));
  const auto signed_path = SignedPathOf(url);
  if (!signed_path) return Fail(NoSignature(what, Error("the address does not parse")));

  auto digest = Sha256::New();
  if (!digest) return Fail(digest.error());
  net::DownloadOptions download = options;
  download.file_mode = kFileMode;
  auto file = net::DownloadPending(path, url, max_bytes, download,
                                   [&digest](std::string_view piece) { digest->Update(piece); });
  if (!file) {
    net::LogFailedTry(1, url, path, file.error(), options);
    return Fail(file.error());
  }
  const std::string message = SignedMessage(*signed_path, digest->Final());
  if (auto verified = VerifySignature(what, message, *signature, settings::kReleasePublicKey);
      !verified) {
    return Fail(verified.error());  // the new file is removed with `file`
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
                                             const net::DownloadOptions& options) {
  return FetchVerifiedFile(path, url, "archive", settings::kMaxArchiveBytes, options);
}

}  // namespace zelvora::release
