// libFuzzer target: the release manifest's reader. Each input is read twice:
// as it is, when nothing unsigned may pass, and as the body of a manifest
// signed with a key made for this run, so that the reader's form checks are
// reached: an accepted manifest starts with its tag, lists each path once,
// each starting with "/", with a digest of 32 bytes, and has not expired;
// a refusal is a verification failure that names the input, and never says
// the signature does not match.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "release/manifest.h"

namespace {

using zelvora::fuzz::Broken;

std::string Base64(const unsigned char* data, int size) {
  std::string out(static_cast<std::size_t>(4 * ((size + 2) / 3)), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, size);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Key {
  EVP_PKEY* pkey = nullptr;
  std::string public_base64;  // DER SubjectPublicKeyInfo, as the installer holds it
};

const Key& TheKey() {
  static const Key key = [] {
    Key k;
    k.pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (k.pkey == nullptr) Broken("keygen", "ED25519");
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(k.pkey, &der);
    if (size <= 0) Broken("i2d_PUBKEY", "");
    k.public_base64 = Base64(der, size);
    OPENSSL_free(der);
    return k;
  }();
  return key;
}

std::string Sign(std::string_view body) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t sig_size = sizeof sig;
  if (ctx == nullptr || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, TheKey().pkey) != 1 ||
      EVP_DigestSign(ctx, sig, &sig_size, reinterpret_cast<const unsigned char*>(body.data()),
                     body.size()) != 1) {
    Broken("sign", "");
  }
  EVP_MD_CTX_free(ctx);
  return Base64(sig, static_cast<int>(sig_size));
}

constexpr std::string_view kWhat = "fuzz input";

void CheckRefusal(const zelvora::Error& error) {
  if (!error.Is(zelvora::ErrorKind::kVerification))
    Broken("not a verification failure", error.message());
  if (!error.message().starts_with("failed to verify fuzz input: ")) {
    Broken("message does not name the input", error.message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A fixed clock: a manifest expiring later than this passes.
  const auto now = std::chrono::sys_days{std::chrono::year{2030} / 1 / 1};

  auto unsigned_read = zelvora::release::VerifyManifest(kWhat, text, TheKey().public_base64, now);
  if (unsigned_read) Broken("accepted without this run's signature", text);
  CheckRefusal(unsigned_read.error());

  const std::string signed_text = std::string(text) + "signature " + Sign(text) + "\n";
  auto read = zelvora::release::VerifyManifest(kWhat, signed_text, TheKey().public_base64, now);
  if (!read) {
    CheckRefusal(read.error());
    if (read.error().message().find("signature does not match") != std::string::npos) {
      Broken("a good signature refused", read.error().message());
    }
    return 0;
  }
  if (!text.starts_with(std::string(zelvora::release::kManifestTag) + "\n")) {
    Broken("accepted without its tag", text);
  }
  if (read->expires <= now) Broken("accepted when expired", text);
  std::set<std::string> paths;
  for (const auto& file : read->files) {
    if (!file.path.starts_with('/')) Broken("path without its slash", file.path);
    if (file.sha256.size() != 32) Broken("digest not 32 bytes", file.path);
    if (!paths.insert(file.path).second) Broken("path listed twice", file.path);
    if (read->Find(file.path) == nullptr) Broken("listed path not found", file.path);
  }
  return 0;
}
