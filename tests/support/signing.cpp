/*
 * Builds the text of a release manifest and signs it with OpenSSL for tests. SignManifest gets the
 * lines from ManifestBody, resolves the key name through TestKeyPath and passes both to
 * SignatureOf, which returns base64 text. The signature covers the exact bytes of the body, its
 * last newline included, so any change to the format changes the signature too.
 */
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
  // Each started group of 3 bytes becomes 4 characters: 64 bytes give 4 * 22 = 88. EVP_EncodeBlock
  // also writes a NUL, which lands on the string's own terminator.
  std::string text(4 * ((size + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string HexSha256(std::string_view content) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : digest) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

}  // namespace

std::string ManifestBody(const ManifestSpec& spec) {
  std::string body = "zelvora-release-manifest-v1\nserial " + std::to_string(spec.serial) +
                     "\nexpires " + spec.expires + "\n";
  for (const ManifestEntry& file : spec.files) {
    body += "file " + file.path + " " + std::to_string(file.content.size()) + " " +
            HexSha256(file.content) + "\n";
  }
  return body;
}

std::string SignatureOf(std::string_view message, const std::string& key_path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(key_path.c_str(), "r"), std::fclose);
  if (!file) throw std::runtime_error("cannot read " + key_path);
  const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // An Ed25519 signature is 64 bytes; size goes in as the room available and comes back as the
  // length written.
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  // The digest argument stays null because Ed25519 does its own hashing, and it signs in one shot,
  // so there is no update step.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("cannot sign with " + key_path);
  }
  return Base64(signature, size);
}

std::string TestKeyPath(const std::string& key_name) {
  return std::string(ZELVORA_TEST_SOURCE_DIR) + "/fixtures/keys/" + key_name;
}

std::string SignManifest(const ManifestSpec& spec, const std::string& key_name) {
  const std::string body = ManifestBody(spec);
  return body + "signature " + SignatureOf(body, TestKeyPath(key_name)) + "\n";
}

}  // namespace zelvora::testing
