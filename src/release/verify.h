// The checks behind the release manifest (release/manifest.h): SHA-256 digests
// of files as they pass by, and Ed25519 signatures made with the release key
// whose public half is built into the installer (settings::kReleasePublicKey,
// base64 of the DER public key).
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvora::release {

// A SHA-256 digest fed piece by piece, as the bytes pass by.
class Sha256 {
 public:
  struct CtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const;
  };

  static Result<Sha256> New();
  void Update(std::string_view piece);
  // The 32 raw digest bytes; the digest is used up.
  std::string Final();

 private:
  explicit Sha256(std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx) : ctx_(std::move(ctx)) {}
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx_;
};

// The path of url that the manifest lists it under: the request target without
// the query; nullopt when url does not parse.
std::optional<std::string> SignedPathOf(std::string_view url);

// The failure of a check: "failed to verify <what>: <reason>", the reason of
// kind kVerification.
std::unexpected<Error> VerifyFail(std::string_view what, std::string_view reason);

// Checks a signature text (base64, surrounding white space ignored) over
// message with a base64 DER public key. Failures read "failed to verify <what>:
// <reason>" with kind kVerification, `what` being, say,
// `release manifest "http://files.example.net/zelvoraphp7/release.manifest"`.
Status VerifySignature(std::string_view what, std::string_view message,
                       std::string_view signature_text, std::string_view public_key_base64);

// Strict base64 (standard alphabet, padding required); nullopt on anything else.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace zelvora::release
