#include "release/verify.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "settings/build_settings.h"
#include "support/http_server.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelvora::release {
namespace {

using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

const std::string kKeyDir = std::string(ZELVORA_TEST_SOURCE_DIR) + "/fixtures/keys/";
constexpr std::string_view kPath = "/zelvoraphp7/install/zelvora-slave-install.tar.gz";

std::string Hex(std::string_view bytes) {
  std::string hex;
  for (unsigned char c : bytes) hex += fmt::format("{:02x}", c);
  return hex;
}

std::string DigestOf(std::string_view content) {
  auto digest = Sha256::New();
  EXPECT_TRUE(digest);
  digest->Update(content);
  return digest->Final();
}

TEST(Sha256Test, SameDigestHoweverThePiecesAreCut) {
  for (const std::vector<std::string_view>& pieces :
       {std::vector<std::string_view>{"abc"}, {"a", "", "bc"}, {"a", "b", "c"}}) {
    auto digest = Sha256::New();
    ASSERT_TRUE(digest);
    for (std::string_view piece : pieces) digest->Update(piece);
    EXPECT_EQ(Hex(digest->Final()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

TEST(SignedMessageTest, TheLineNamingThePathThenTheRawDigest) {
  const std::string digest = DigestOf("abc");
  EXPECT_EQ(SignedMessage("/php7/centos/kadrimoor.repo", digest),
            "zelvora-release-signature-v2 /php7/centos/kadrimoor.repo\n" + digest);
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"http://files.example.net/zelvoraphp7/install/a.tar.gz", "/zelvoraphp7/install/a.tar.gz"},
      {"https://u:p@files.example.net:8443/a.tar.gz?v=2", "/a.tar.gz"},
      {"http://files.example.net", "/"},
      {"not an address", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(SignedPathOf(c.url), c.path);
  }
}

TEST(VerifySignatureTest, Outcomes) {
  const std::string content = "the genuine archive";
  const std::string message = SignedMessage(kPath, DigestOf(content));
  const std::string good = testing::SignContent(content, kPath, "release-test.key");
  // The form before paths were signed: the bare digest.
  std::string digest_only;
  {
    TempDir dir;
    const std::string file = dir.WriteFile("digest", DigestOf(content));
    const std::string raw = dir.Join("sig");
    ASSERT_TRUE(testing::RunProgram({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                                     kKeyDir + "release-test.key", "-in", file, "-out", raw}));
    const std::string bytes = ReadFile(raw);
    unsigned char text[89];
    const int n = EVP_EncodeBlock(text, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    digest_only.assign(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
  }
  struct Case {
    const char* what;
    std::string signature;
    const char* reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {"good", good, nullptr},
      {"good with line end", good + "\n", nullptr},
      {"signature of another archive",
       testing::SignContent("another archive", kPath, "release-test.key"),
       "signature does not match"},
      {"signed for another path",
       testing::SignContent(content, "/zelvoraphp7/updates/zelvora-slave-update.tar.gz",
                            "release-test.key"),
       "signature does not match"},
      {"signed with another key", testing::SignContent(content, kPath, "other-test.key"),
       "signature does not match"},
      {"the digest alone signed", digest_only, "signature does not match"},
      {"empty", "", "malformed signature"},
      {"not base64", "!!!!", "malformed signature"},
      {"too short", good.substr(0, 84), "malformed signature"},
      {"html page", "<html><body>Not Found</body></html>", "malformed signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = VerifySignature("archive \"/tmp/a.tar.gz\"", message, c.signature,
                                  settings::kReleasePublicKey);
    if (c.reason == nullptr) {
      EXPECT_TRUE(result) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              fmt::format("failed to verify archive \"/tmp/a.tar.gz\": {}", c.reason));
    EXPECT_TRUE(result.error().Is(ErrorKind::kVerification));
  }
}

TEST(VerifySignatureTest, UnusableKeyRefusesEverything) {
  const std::string message = SignedMessage(kPath, DigestOf("x"));
  const std::string signature = testing::SignContent("x", kPath, "release-test.key");
  for (const char* key : {"", "not-base64", "AAAA"}) {
    SCOPED_TRACE(key);
    auto result = VerifySignature("archive \"a\"", message, signature, key);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(ErrorKind::kVerification));
  }
}

// The commands of the release-signing notes make signatures this check accepts.
TEST(VerifySignatureTest, SignatureMadeWithTheOpensslProgram) {
  TempDir dir;
  const std::string content = "signed by the release tooling";
  const std::string archive = dir.WriteFile("a.tar.gz", content);
  const std::string digest = dir.Join("a.tar.gz.sha256");
  const std::string raw = dir.Join("a.tar.gz.sig.bin");
  ASSERT_TRUE(
      testing::RunProgram({"openssl", "dgst", "-sha256", "-binary", "-out", digest, archive}));
  // printf 'zelvora-release-signature-v2 %s\n' PATH > message; cat digest >> message
  const std::string message = dir.WriteFile(
      "message", fmt::format("zelvora-release-signature-v2 {}\n{}", kPath, ReadFile(digest)));
  ASSERT_TRUE(testing::RunProgram({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                                   kKeyDir + "release-test.key", "-in", message, "-out", raw}));
  const std::string bytes = ReadFile(raw);
  unsigned char text[89];
  const int n = EVP_EncodeBlock(text, reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  auto result =
      VerifySignature("archive \"a\"", SignedMessage(kPath, DigestOf(content)),
                      std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n)),
                      settings::kReleasePublicKey);
  EXPECT_TRUE(result) << result.error().message();
}

TEST(DecodeBase64Test, StrictForms) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},          {"YQ==", std::string("a")}, {"YWI=", std::string("ab")},
      {"YWJj", std::string("abc")}, {"YQ=", std::nullopt},      {"Y===", std::nullopt},
      {"YQ==YQ==", std::nullopt},   {"YW Jj", std::nullopt},    {"YW-j", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace zelvora::release
