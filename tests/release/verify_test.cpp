/*
 * Runs four helpers over tables of inputs: digest hashing, taking the path from a URL, signature
 * verification and base64 decoding. Signatures are made while the test runs, with key files from
 * the fixtures directory, and checked against the public key in the build settings. The accepted
 * cases therefore hold only while release-test.key and that setting remain a pair. Refusals are
 * compared by both message and error kind.
 */
#include "release/verify.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "settings/build_settings.h"
#include "support/signing.h"

namespace zelvora::release {
namespace {

const std::string kKeyDir = std::string(ZELVORA_TEST_SOURCE_DIR) + "/fixtures/keys/";

// Reads each byte as unsigned, so that 0xba is formatted as the number 186, giving "ba", and not
// as a negative value.
std::string Hex(std::string_view bytes) {
  std::string hex;
  for (unsigned char c : bytes) hex += fmt::format("{:02x}", c);
  return hex;
}

TEST(Sha256Test, SameDigestHoweverThePiecesAreCut) {
  // The empty piece in the second cut must leave the running hash as it was.
  for (const std::vector<std::string_view>& pieces :
       {std::vector<std::string_view>{"abc"}, {"a", "", "bc"}, {"a", "b", "c"}}) {
    auto digest = Sha256::New();
    ASSERT_TRUE(digest);
    for (std::string_view piece : pieces) digest->Update(piece);
    EXPECT_EQ(Hex(digest->Final()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

TEST(SignedPathOfTest, TheRequestTargetWithoutItsQuery) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  // User info, port and query are dropped, an address without a path counts as "/", and text that
  // is no URL gives nullopt.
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
  const std::string message = "zelvora-release-manifest-v1\nserial 1\n";
  const std::string good = testing::SignatureOf(message, kKeyDir + "release-test.key");
  struct Case {
    const char* what;
    std::string signature;
    const char* reason;  // nullptr: accepted
  };
  // Well-formed signatures that fail the check are told apart from text that is no signature at
  // all. The cut at 84 characters leaves 21 whole base64 groups, or 63 bytes, so the length is
  // what gives it away.
  const Case cases[] = {
      {"good", good, nullptr},
      {"good with line end", good + "\n", nullptr},
      {"signature of another message",
       testing::SignatureOf("zelvora-release-manifest-v1\nserial 2\n",
                            kKeyDir + "release-test.key"),
       "signature does not match"},
      {"signed with another key", testing::SignatureOf(message, kKeyDir + "other-test.key"),
       "signature does not match"},
      {"empty", "", "malformed signature"},
      {"not base64", "!!!!", "malformed signature"},
      {"too short", good.substr(0, 84), "malformed signature"},
      {"html page", "<html><body>Not Found</body></html>", "malformed signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = VerifySignature("release manifest \"m\"", message, c.signature,
                                  settings::kReleasePublicKey);
    if (c.reason == nullptr) {
      EXPECT_TRUE(result) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              fmt::format("failed to verify release manifest \"m\": {}", c.reason));
    EXPECT_TRUE(result.error().Is(ErrorKind::kVerification));
  }
}

TEST(VerifySignatureTest, UnusableKeyRefusesEverything) {
  const std::string message = "zelvora-release-manifest-v1\n";
  const std::string signature = testing::SignatureOf(message, kKeyDir + "release-test.key");
  // The signature itself is good here, so a refusal can only come from the key.
  for (const char* key : {"", "not-base64", "AAAA"}) {
    SCOPED_TRACE(key);
    auto result = VerifySignature("release manifest \"m\"", message, signature, key);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(ErrorKind::kVerification));
  }
}

TEST(DecodeBase64Test, StrictForms) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Among the refused forms are a length that is no multiple of four, padding before the end, a
  // space, and "-" from the URL-safe alphabet.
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
