#include "release/signed_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "support/http_server.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelvora::release {
namespace {

using testing::NamesIn;
using testing::ReadFile;
using testing::TempDir;

constexpr std::string_view kRepo = "[kadrimoor]\nbaseurl=http://repo.example.net/\n";

net::DownloadOptions Quiet() {
  net::DownloadOptions o;
  o.retry.sleep = [](std::chrono::nanoseconds) {};
  o.retry.log = [](std::string_view) {};
  return o;
}

// Serves the repository file (`served`) and, when given, its signature.
testing::HttpServer RepoServer(std::string served, std::optional<std::string> signature) {
  return testing::HttpServer(
      [served, signature](const testing::HttpRequest& req, testing::HttpConnection& c) {
        if (req.target == "/kadrimoor.repo") {
          c.Write(testing::HttpResponse(200, "OK", served));
        } else if (req.target == "/kadrimoor.repo.sig" && signature) {
          c.Write(testing::HttpResponse(200, "OK", *signature + "\n"));
        } else {
          c.Write(testing::HttpResponse(404, "Not Found", ""));
        }
      });
}

TEST(DownloadSignedFileTest, ReplacesTheFileOnlyWhenTheSignatureMatches) {
  const std::string good = testing::SignContent(kRepo, "release-test.key");
  struct Case {
    const char* name;
    std::string served;
    std::optional<std::string> signature;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {"signed", std::string(kRepo), good, ""},
      {"altered after signing", std::string(kRepo) + "[zelvora-tampered]\n", good,
       "signature does not match"},
      {"signed with another key", std::string(kRepo), testing::SignContent(kRepo, "other-test.key"),
       "signature does not match"},
      {"malformed signature", std::string(kRepo), "not a signature", "malformed signature"},
      {"no signature", std::string(kRepo), std::nullopt,
       "no signature: failed to download file from url \"URL.sig\", response status: 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.WriteFile("kadrimoor.repo", "[earlier]\n");
    auto server = RepoServer(c.served, c.signature);
    const std::string url = server.Url("/kadrimoor.repo");
    auto result = DownloadSignedFile(path, url, kMaxRepositoryFileBytes, Quiet());
    if (c.reason.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(ReadFile(path), kRepo);
    } else {
      ASSERT_FALSE(result);
      std::string reason = c.reason;
      if (const auto at = reason.find("URL"); at != std::string::npos) reason.replace(at, 3, url);
      EXPECT_EQ(result.error().message(),
                fmt::format("failed to verify file \"{}\": {}", path, reason));
      EXPECT_TRUE(result.error().Is(ErrorKind::kVerification));
      EXPECT_EQ(ReadFile(path), "[earlier]\n") << "a refused file leaves the earlier one";
    }
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"kadrimoor.repo"})
        << "no partial file stays";
  }
}

TEST(DownloadSignedFileTest, DownloadFailuresLeaveNothingBehind) {
  TempDir dir;
  const std::string big(2000, 'r');
  auto server = RepoServer(big, testing::SignContent(big, "release-test.key"));
  const std::string path = dir.Join("kadrimoor.repo");
  auto result = DownloadSignedFile(path, server.Url("/kadrimoor.repo"), 1000, Quiet());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kTooLarge));
  EXPECT_TRUE(NamesIn(dir.path()).empty());
}

}  // namespace
}  // namespace zelvora::release
