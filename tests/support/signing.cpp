#include "support/signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

namespace zelvora::testing {

std::string SignContent(std::string_view content, const std::string& key_name) {
  const std::string key_path = std::string(ZELVORA_TEST_SOURCE_DIR) + "/fixtures/keys/" + key_name;
  FILE* f = std::fopen(key_path.c_str(), "r");
  if (f == nullptr) throw std::runtime_error("cannot open " + key_path);
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  unsigned char digest[32];
  unsigned int digest_size = 0;
  EVP_Digest(content.data(), content.size(), digest, &digest_size, EVP_sha256(), nullptr);
  unsigned char sig[64];
  std::size_t sig_len = sizeof sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, sig, &sig_len, digest, digest_size);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  unsigned char text[89];
  const int n = EVP_EncodeBlock(text, sig, static_cast<int>(sig_len));
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

}  // namespace zelvora::testing
