#include "support/signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace zelvora::testing {
namespace {

std::string Base64(const unsigned char* data, std::size_t size) {
  std::string text(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

std::string SignatureOf(std::string_view content, std::string_view url_path,
                        const std::string& key_path) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
  // Written out here rather than taken from the installer, so that a change of
  // the installer's message fails the tests.
  const std::string message = "zelvora-release-signature-v2 " + std::string(url_path) + "\n" +
                              std::string(reinterpret_cast<const char*>(digest), sizeof digest);
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(key_path.c_str(), "r"), std::fclose);
  if (!file) throw std::runtime_error("cannot read " + key_path);
  const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("cannot sign with " + key_path);
  }
  return Base64(signature, size);
}

std::string SignContent(std::string_view content, std::string_view url_path,
                        const std::string& key_name) {
  return SignatureOf(content, url_path,
                     std::string(ZELVORA_TEST_SOURCE_DIR) + "/fixtures/keys/" + key_name);
}

}  // namespace zelvora::testing
