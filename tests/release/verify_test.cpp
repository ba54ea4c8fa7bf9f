#include "release/verify.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>

#include "settings/build_settings.h"
#include "support/http_server.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelvora::release {
namespace {

using net::DownloadFile;
using net::DownloadFileRetryable;
using net::DownloadOptions;
using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

constexpr std::uint64_t kCap = 1 << 20;
const std::string kKeyDir = std::string(ZELVORA_TEST_SOURCE_DIR) + "/fixtures/keys/";

// The base64 signature line for the file at path, made with a fixture key.
std::string Sign(const std::string& path, const std::string& key_name) {
  return testing::SignContent(ReadFile(path), key_name);
}

// Checks the file at path as an archive against a signature text.
Status VerifyFileAt(const std::string& path, std::string_view signature, std::string_view key) {
  auto archive = ArchiveFile::Open(path);
  if (!archive) return Fail(archive.error());
  return VerifySignature(archive->fd(), fmt::format("archive \"{}\"", path), signature, key);
}

Status VerifyDownloaded(const std::string& path, const std::string& url,
                        const DownloadOptions& options) {
  auto archive = ArchiveFile::Open(path);
  if (!archive) return Fail(archive.error());
  return VerifyArchive(*archive, url, options);
}

TEST(Sha256OfTest, KnownDigestFromTheFirstByteWhateverTheOffset) {
  TempDir dir;
  auto archive = ArchiveFile::Open(dir.WriteFile("abc", "abc"));
  ASSERT_TRUE(archive);
  ASSERT_EQ(::lseek(archive->fd(), 2, SEEK_SET), 2);
  const std::string digest = *Sha256Of(archive->fd(), archive->path());
  std::string hex;
  for (unsigned char c : digest) hex += fmt::format("{:02x}", c);
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(VerifyArchiveSignatureTest, Outcomes) {
  TempDir dir;
  const std::string archive = dir.WriteFile("a.tar.gz", "the genuine archive");
  const std::string other = dir.WriteFile("b.tar.gz", "another archive");
  const std::string good = Sign(archive, "release-test.key");
  struct Case {
    const char* what;
    std::string signature;
    const char* reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {"good", good, nullptr},
      {"good with line end", good + "\n", nullptr},
      {"signature of another archive", Sign(other, "release-test.key"), "signature does not match"},
      {"signed with another key", Sign(archive, "other-test.key"), "signature does not match"},
      {"empty", "", "malformed signature"},
      {"not base64", "!!!!", "malformed signature"},
      {"too short", good.substr(0, 84), "malformed signature"},
      {"html page", "<html><body>Not Found</body></html>", "malformed signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = VerifyFileAt(archive, c.signature, settings::kReleasePublicKey);
    if (c.reason == nullptr) {
      EXPECT_TRUE(result) << result.error().message();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              fmt::format("failed to verify archive \"{}\": {}", archive, c.reason));
    EXPECT_TRUE(result.error().Is(ErrorKind::kVerification));
  }
}

TEST(VerifyArchiveSignatureTest, UnusableKeyRefusesEverything) {
  TempDir dir;
  const std::string archive = dir.WriteFile("a.tar.gz", "x");
  for (const char* key : {"", "not-base64", "AAAA"}) {
    SCOPED_TRACE(key);
    auto result = VerifyFileAt(archive, Sign(archive, "release-test.key"), key);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(ErrorKind::kVerification));
  }
}

// Serves /a.tar.gz and, when signature is set, /a.tar.gz.sig.
testing::HttpServer ReleaseServer(std::string archive, std::optional<std::string> signature) {
  return testing::HttpServer(
      [archive, signature](const testing::HttpRequest& req, testing::HttpConnection& c) {
        if (req.target == "/a.tar.gz") {
          c.Write(testing::HttpResponse(200, "OK", archive));
        } else if (req.target == "/a.tar.gz.sig" && signature) {
          c.Write(testing::HttpResponse(200, "OK", *signature + "\n"));
        } else {
          c.Write(testing::HttpResponse(404, "Not Found", "<html>Not Found</html>"));
        }
      });
}

DownloadOptions Quiet() {
  DownloadOptions o;
  o.retry.sleep = [](std::chrono::nanoseconds) {};
  o.retry.log = [](std::string_view) {};
  o.error_log = [](std::string_view) {};
  o.transport.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return o;
}

TEST(VerifyArchiveTest, DownloadedArchiveWithItsPublishedSignature) {
  TempDir dir;
  const std::string reference = dir.WriteFile("ref", "release 1.2.3");
  auto server = ReleaseServer("release 1.2.3", Sign(reference, "release-test.key"));
  const std::string path = dir.Join("a.tar.gz");
  ASSERT_TRUE(DownloadFileRetryable(path, server.Url("/a.tar.gz"), 1, kCap, Quiet()));
  auto result = VerifyDownloaded(path, server.Url("/a.tar.gz"), Quiet());
  EXPECT_TRUE(result) << result.error().message();
}

TEST(VerifyArchiveTest, MissingSignatureNamesTheArchive) {
  TempDir dir;
  auto server = ReleaseServer("release", std::nullopt);
  const std::string path = dir.Join("a.tar.gz");
  ASSERT_TRUE(DownloadFile(path, server.Url("/a.tar.gz"), kCap, Quiet()));
  auto result = VerifyDownloaded(path, server.Url("/a.tar.gz"), Quiet());
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().message(),
      fmt::format("failed to verify archive \"{}\": no signature: failed to download file from url "
                  "\"{}\", response status: 404",
                  path, server.Url("/a.tar.gz.sig")));
  EXPECT_TRUE(result.error().Is(ErrorKind::kVerification));
}

TEST(VerifyArchiveTest, ErrorPageInsteadOfTheArchiveFails) {
  TempDir dir;
  const std::string reference = dir.WriteFile("ref", "release 1.2.3");
  const std::string signature = Sign(reference, "release-test.key");
  auto server = ReleaseServer("<html><body>Service temporarily down</body></html>", signature);
  const std::string path = dir.Join("a.tar.gz");
  ASSERT_TRUE(DownloadFile(path, server.Url("/a.tar.gz"), kCap, Quiet()));
  auto result = VerifyDownloaded(path, server.Url("/a.tar.gz"), Quiet());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            fmt::format("failed to verify archive \"{}\": signature does not match", path));
}

// The commands of the release-signing notes make signatures this check accepts.
TEST(VerifyArchiveTest, SignatureMadeWithTheOpensslProgram) {
  TempDir dir;
  const std::string archive = dir.WriteFile("a.tar.gz", "signed by the release tooling");
  const std::string digest = dir.Join("a.tar.gz.sha256");
  const std::string raw = dir.Join("a.tar.gz.sig.bin");
  ASSERT_TRUE(
      testing::RunProgram({"openssl", "dgst", "-sha256", "-binary", "-out", digest, archive}));
  ASSERT_TRUE(testing::RunProgram({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                                   kKeyDir + "release-test.key", "-in", digest, "-out", raw}));
  const std::string bytes = ReadFile(raw);
  unsigned char text[89];
  const int n = EVP_EncodeBlock(text, reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  auto result = VerifyFileAt(archive, std::string(reinterpret_cast<char*>(text), n),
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
