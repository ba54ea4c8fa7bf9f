/*
 * Computes SHA-256 digests, decodes base64 and checks Ed25519 signatures through OpenSSL.
 * VerifySignature decodes the signature text and passes the raw bytes to CheckSignature, which
 * decodes the key and runs the check; an unusable key and a mismatch both come back through
 * VerifyFail. A Sha256 is made by New, fed by Update and ended by one call of Final.
 */
#include "release/verify.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "net/http_url.h"

namespace zelvora::release {
namespace {

constexpr std::size_t kEd25519SignatureSize = 64;

using EvpMdCtxDeleter = Sha256::CtxDeleter;
struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// DecodeBase64 refuses white space, so a line end after a key or signature has to go first; white
// space inside the text still makes decoding fail.
std::string_view TrimSpace(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Has three outcomes: an error when the key or context cannot be used, false when the signature
// does not match, true when it does. A Result holding false still counts as a success, so callers
// must test both levels.
Result<bool> CheckSignature(std::string_view message, const std::string& signature,
                            std::string_view public_key_base64) {
  const auto der = DecodeBase64(TrimSpace(public_key_base64));
  if (!der) return Fail("the built-in release key is not valid base64");
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<EVP_PKEY, EvpPkeyDeleter> key(
      d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    return Fail("the built-in release key is not an Ed25519 public key");
  }
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
  // The digest type stays null because Ed25519 does its own hashing; for the same reason the
  // message is passed whole in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Fail("failed to set up signature verification");
  }
  const int ok = EVP_DigestVerify(
      ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // OpenSSL can also return a negative value on errors, which a plain truth test would take for a
  // match.
  return ok == 1;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Empty text passes this test and decodes to an empty string, not nullopt, so a caller that
  // needs content checks the length.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[j] = Base64Value(c);
      if (v[j] < 0) return std::nullopt;
    }
    // Four 6-bit values form 24 bits. "TWE=" gives 19, 22, 4 and 0, so n is 0x4d6100; with one pad
    // the bytes 0x4d and 0x61 are kept ("Ma") and the last is dropped.
    const unsigned n =
        (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
  }
  return out;
}

Result<Sha256> Sha256::New() {
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Fail("failed to set up SHA-256");
  }
  return Sha256(std::move(ctx));
}

void Sha256::CtxDeleter::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

void Sha256::Update(std::string_view piece) {
  EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size());
}

std::string Sha256::Final() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &size);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::unexpected<Error> VerifyFail(std::string_view what, std::string_view reason) {
  return Fail(Error::Wrap(fmt::format("failed to verify {}", what),
                          Error(std::string(reason), ErrorKind::kVerification)));
}

std::optional<std::string> SignedPathOf(std::string_view url) {
  auto parsed = net::ParseUrl(url);
  if (!parsed) return std::nullopt;
  // Without a query, find returns npos and substr keeps the whole target.
  return parsed->target.substr(0, parsed->target.find('?'));
}

Status VerifySignature(std::string_view what, std::string_view message,
                       std::string_view signature_text, std::string_view public_key_base64) {
  const auto signature = DecodeBase64(TrimSpace(signature_text));
  // The length test also catches empty text; 64 bytes take 88 base64 characters, the last two
  // being padding.
  if (!signature || signature->size() != kEd25519SignatureSize) {
    return VerifyFail(what, "malformed signature");
  }
  const auto valid = CheckSignature(message, *signature, public_key_base64);
  if (!valid) return VerifyFail(what, valid.error().message());
  if (!*valid) return VerifyFail(what, "signature does not match");
  return {};
}

}  // namespace zelvora::release
