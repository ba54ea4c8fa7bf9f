#include "release/signed_file.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "release/verify.h"
#include "settings/build_settings.h"

namespace zelvora::release {

Status DownloadSignedFile(const std::string& path, const std::string& url, std::uint64_t max_bytes,
                          const net::DownloadOptions& options) {
  const std::string what = fmt::format("file {}", gotext::Quote(path));
  auto signature = net::FetchText(url + ".sig", kMaxSignatureBytes, options);
  if (!signature) {
    return Fail(Error::Wrap(fmt::format("failed to verify {}", what),
                            Error(fmt::format("no signature: {}", signature.error().message()),
                                  ErrorKind::kVerification)));
  }
  auto file = net::DownloadPending(path, url, max_bytes, options);
  if (!file) return Fail(file.error());
  if (auto verified = VerifySignature(file->fd(), what, *signature, settings::kReleasePublicKey);
      !verified) {
    return verified;  // the new file is removed with `file`
  }
  return file->Commit();
}

}  // namespace zelvora::release
