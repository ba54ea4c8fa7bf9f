/*
 * Runs DownloadSignedFile against a local HTTP server and checks both its result and what it
 * leaves on disk. Each test sets what the server sends, what the manifest lists and what the
 * target directory holds beforehand. New content may take the target's place only if it matches
 * the manifest's listing for that file. After a refusal or a broken download the directory must
 * look as it did before.
 */
#include "release/signed_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "support/http_server.h"
#include "support/manifest_listing.h"
#include "support/temp_dir.h"

namespace zelvora::release {
namespace {

using testing::NamesIn;
using testing::ReadFile;
using testing::TempDir;

constexpr std::string_view kRepo = "[kadrimoor]\nbaseurl=http://repo.example.net/\n";

// The empty sleep keeps retry pauses from slowing the tests, and the empty loggers silence
// expected failures. A test that inspects the log sets error_log again on its own copy.
net::DownloadOptions Quiet() {
  net::DownloadOptions o;
  o.retry.sleep = [](std::chrono::nanoseconds) {};
  o.retry.log = [](std::string_view) {};
  o.error_log = [](std::string_view) {};
  return o;
}

// Serves the repository file (`served`).
testing::HttpServer RepoServer(std::string served) {
  // The lambda keeps its own copy of served, because it handles requests after this function has
  // returned. Any other target gets a 404, so a wrong request fails as a download, not as a
  // verification.
  return testing::HttpServer([served](const testing::HttpRequest& req, testing::HttpConnection& c) {
    c.Write(req.target == "/kadrimoor.repo" ? testing::HttpResponse(200, "OK", served)
                                            : testing::HttpResponse(404, "Not Found", ""));
  });
}

Manifest Listing(std::string_view content) {
  return testing::Listing({{"/kadrimoor.repo", std::string(content)}});
}

TEST(DownloadSignedFileTest, ReplacesTheFileOnlyWhenTheManifestListsIt) {
  // Adds 19 bytes to the 45 of kRepo, so the refusal comes from the size limit and its reason
  // names 45 bytes.
  const std::string tampered = std::string(kRepo) + "[zelvora-tampered]\n";
  struct Case {
    const char* name;
    std::string served;
    Manifest manifest;
    std::string reason;  // empty: accepted
  };
  // The last case serves the right bytes but lists them under another path: matching content alone
  // is not enough.
  const Case cases[] = {
      {"listed", std::string(kRepo), Listing(kRepo), ""},
      {"altered after listing", tampered, Listing(kRepo),
       fmt::format("larger than the {} bytes the release manifest lists", kRepo.size())},
      {"listed for another path", std::string(kRepo),
       testing::Listing({{"/php7/centos/other.repo", std::string(kRepo)}}),
       "the release manifest lists no /kadrimoor.repo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.WriteFile("kadrimoor.repo", "[earlier]\n");
    auto server = RepoServer(c.served);
    const std::string url = server.Url("/kadrimoor.repo");
    auto result = DownloadSignedFile(path, url, c.manifest, kMaxRepositoryFileBytes, Quiet());
    if (c.reason.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(ReadFile(path), kRepo);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(),
                fmt::format("failed to verify file \"{}\": {}", path, c.reason));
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
  // The second response promises 45 bytes but sends only the 12 of its first line, so the body
  // ends 33 bytes early.
  const Case cases[] = {
      {"not found", testing::HttpResponse(404, "Not Found", ""),
       "failed to download file from url \"URL\", response status: 404"},
      {"cut short",
       fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n[kadrimoor]\n", kRepo.size()),
       "failed to copy \"PATH\" for \"URL\": unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.WriteFile("kadrimoor.repo", "[earlier]\n");
    testing::HttpServer server([&](const testing::HttpRequest&, testing::HttpConnection& conn) {
      conn.Write(c.response);
    });
    const std::string url = server.Url("/kadrimoor.repo");
    std::vector<std::string> errors;
    net::DownloadOptions options = Quiet();
    options.error_log = [&errors](std::string_view line) { errors.emplace_back(line); };
    auto result = DownloadSignedFile(path, url, Listing(kRepo), kMaxRepositoryFileBytes, options);
    ASSERT_FALSE(result);
    std::string error = c.error;
    // Replaces each word once, at its first occurrence. The 404 message has no PATH, so find
    // returns npos and that pair is passed over.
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
  // The listed content equals the first 1000 of these 2000 bytes, so a check of just the part
  // before the cut would find a match. The excess itself has to cause the refusal.
  const std::string big(2000, 'r');
  auto server = RepoServer(big);
  const std::string path = dir.Join("kadrimoor.repo");
  // Listed as shorter than it is: it is cut off at the manifest's size.
  auto result = DownloadSignedFile(path, server.Url("/kadrimoor.repo"),
                                   testing::Listing({{"/kadrimoor.repo", big.substr(0, 1000)}}),
                                   kMaxRepositoryFileBytes, Quiet());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kVerification));
  EXPECT_TRUE(NamesIn(dir.path()).empty());
}

}  // namespace
}  // namespace zelvora::release
