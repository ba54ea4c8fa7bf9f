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
  o.error_log = [](std::string_view) {};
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
  const std::string good = testing::SignContent(kRepo, "/kadrimoor.repo", "release-test.key");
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
      {"signed with another key", std::string(kRepo),
       testing::SignContent(kRepo, "/kadrimoor.repo", "other-test.key"),
       "signature does not match"},
      {"signed for another path", std::string(kRepo),
       testing::SignContent(kRepo, "/php7/centos/other.repo", "release-test.key"),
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

// A failed download of the file itself leaves the line every download's failed
// try leaves, naming the file it would have become.
TEST(DownloadSignedFileTest, FailedDownloadIsLoggedAsAFailedTry) {
  struct Case {
    const char* name;
    std::string response;
    std::string error;  // URL and PATH stand for the file's address and path
  };
  const Case cases[] = {
      {"not found", testing::HttpResponse(404, "Not Found", ""),
       "failed to download file from url \"URL\", response status: 404"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n[kadrimoor]\n",
       "failed to copy \"PATH\" for \"URL\": unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.WriteFile("kadrimoor.repo", "[earlier]\n");
    const std::string signature =
        testing::SignContent(kRepo, "/kadrimoor.repo", "release-test.key");
    testing::HttpServer server([&](const testing::HttpRequest& req, testing::HttpConnection& conn) {
      conn.Write(req.target.ends_with(".sig") ? testing::HttpResponse(200, "OK", signature)
                                              : c.response);
    });
    const std::string url = server.Url("/kadrimoor.repo");
    std::vector<std::string> errors;
    net::DownloadOptions options = Quiet();
    options.error_log = [&errors](std::string_view line) { errors.emplace_back(line); };
    auto result = DownloadSignedFile(path, url, kMaxRepositoryFileBytes, options);
    ASSERT_FALSE(result);
    std::string error = c.error;
    for (const auto& [word, value] : {std::pair{"URL", url}, std::pair{"PATH", path}}) {
      const auto at = error.find(word);
      if (at != std::string::npos) error.replace(at, std::string_view(word).size(), value);
    }
    EXPECT_EQ(result.error().message(), error);
    EXPECT_EQ(errors, std::vector<std::string>{fmt::format(
                          "try 1 failed to download \"{}\" to \"{}\": {}", url, path, error)});
    EXPECT_EQ(ReadFile(path), "[earlier]\n");
  }
}

TEST(DownloadSignedFileTest, DownloadFailuresLeaveNothingBehind) {
  TempDir dir;
  const std::string big(2000, 'r');
  auto server = RepoServer(big, testing::SignContent(big, "/kadrimoor.repo", "release-test.key"));
  const std::string path = dir.Join("kadrimoor.repo");
  auto result = DownloadSignedFile(path, server.Url("/kadrimoor.repo"), 1000, Quiet());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kTooLarge));
  EXPECT_TRUE(NamesIn(dir.path()).empty());
}

}  // namespace
}  // namespace zelvora::release
