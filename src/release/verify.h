// Release files are checked before anything in them is unpacked or used. Each
// is published with a detached signature at its address plus ".sig": one line
// of base64, the Ed25519 signature of SignedMessage (the file's path on its
// server, then its SHA-256 digest), made with the release key whose public half
// is built into the installer (settings::kReleasePublicKey, base64 of the DER
// public key). Binding the path means a file signed for one name is refused
// under any other.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvora::release {

// The longest signature text accepted: a signature line is 88 characters.
inline constexpr std::size_t kMaxSignatureBytes = 4096;

// The first word of the signed message's line; a new form of the message gets
// a new word, so that no signature made for one form passes for another.
inline constexpr std::string_view kSignedMessageTag = "zelvora-release-signature-v2";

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

// What a signature covers: the ASCII line "zelvora-release-signature-v2 <path>\n",
// path being the URL path the installer asks for (such as
// "/php7/centos/kadrimoor.repo"), then the 32 raw bytes of the file's SHA-256
// digest.
std::string SignedMessage(std::string_view url_path, std::string_view digest);

// The path of url that its signature names: the request target without the
// query; nullopt when url does not parse.
std::optional<std::string> SignedPathOf(std::string_view url);

// Checks a signature text (base64, surrounding white space ignored) over
// message with a base64 DER public key. Failures read "failed to verify <what>:
// <reason>" with kind kVerification, `what` being, say,
// `archive "/usr/local/zelvora/tmp/x.tar.gz"`.
Status VerifySignature(std::string_view what, std::string_view message,
                       std::string_view signature_text, std::string_view public_key_base64);

// Strict base64 (standard alphabet, padding required); nullopt on anything else.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace zelvora::release
