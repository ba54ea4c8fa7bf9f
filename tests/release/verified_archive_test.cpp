#include "release/verified_archive.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "base/unique_fd.h"
#include "release/untar.h"
#include "support/archive_builder.h"
#include "support/file_modes.h"
#include "support/http_server.h"
#include "support/manifest_listing.h"
#include "support/no_unnamed_files.h"
#include "support/planted_tree.h"
#include "support/temp_dir.h"

namespace zelvora::release {
namespace {

using testing::ArchiveEntry;
using testing::BuildArchive;
using testing::NamesIn;
using testing::PlantedTree;
using testing::ReadFile;
using testing::TempDir;
using Type = ArchiveEntry::Type;

const std::string kGenuine = BuildArchive({{Type::kFile, "genuine", 0644, "signed content"}});
const std::string kForged = BuildArchive({{Type::kFile, "forged", 04755, "unsigned"}});

// Serves /a.tar.gz (`body`, or a 404 when unset), recording the paths asked for.
class ReleaseServer {
 public:
  explicit ReleaseServer(std::optional<std::string> body)
      : server_([this, body](const testing::HttpRequest& req, testing::HttpConnection& c) {
          {
            std::lock_guard lock(mu_);
            targets_.push_back(req.target);
          }
          c.Write(req.target == "/a.tar.gz" && body
                      ? testing::HttpResponse(200, "OK", *body)
                      : testing::HttpResponse(404, "Not Found", "<html>Not Found</html>"));
        }) {}

  std::string Url() const { return server_.Url("/a.tar.gz"); }
  std::vector<std::string> targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> targets_;
  testing::HttpServer server_;
};

struct Recorder {
  std::vector<std::string> errors;
  net::DownloadOptions Options() {
    net::DownloadOptions o;
    o.retry.sleep = [](std::chrono::nanoseconds) {};
    o.retry.log = [](std::string_view) {};
    o.error_log = [this](std::string_view line) { errors.emplace_back(line); };
    o.transport.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    return o;
  }
};

// The manifest of a release whose /a.tar.gz is `content`.
Manifest Listing(std::string_view content, std::string path = "/a.tar.gz") {
  return testing::Listing({{std::move(path), std::string(content)}});
}

TEST(FetchVerifiedArchiveTest, PutsInPlaceOnlyWhatTheManifestLists) {
  const std::string same_size(kGenuine.size(), 'f');
  struct Case {
    const char* name;
    std::string body;
    Manifest manifest;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {"listed", kGenuine, Listing(kGenuine), ""},
      {"another file of the same size", same_size, Listing(kGenuine),
       "its SHA-256 digest is not the one the release manifest lists"},
      {"larger than listed", kGenuine + "x", Listing(kGenuine),
       fmt::format("larger than the {} bytes the release manifest lists", kGenuine.size())},
      {"shorter than listed", kGenuine.substr(1), Listing(kGenuine),
       fmt::format("{} bytes, not the {} the release manifest lists", kGenuine.size() - 1,
                   kGenuine.size())},
      {"not listed", kGenuine, Listing(kGenuine, "/b.tar.gz"),
       "the release manifest lists no /a.tar.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.WriteFile("a.tar.gz", "[earlier]");
    ReleaseServer server(c.body);
    Recorder rec;
    auto result = FetchVerifiedArchive(path, server.Url(), c.manifest, rec.Options());
    EXPECT_TRUE(rec.errors.empty()) << "a refused archive is no failed download";
    if (c.reason.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(result->path(), path);
      EXPECT_EQ(ReadFile(path), kGenuine);
      EXPECT_EQ(server.targets(), std::vector<std::string>{"/a.tar.gz"});
      TempDir dst;
      ASSERT_TRUE(UntarGz(dst.path(), *result));
      EXPECT_EQ(ReadFile(dst.Join("genuine")), "signed content");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(),
                fmt::format("failed to verify archive \"{}\": {}", path, c.reason));
      EXPECT_TRUE(result.error().Is(ErrorKind::kVerification));
      EXPECT_EQ(ReadFile(path), "[earlier]") << "a refused archive leaves the earlier file";
      if (c.manifest.files[0].path != "/a.tar.gz") {
        EXPECT_TRUE(server.targets().empty()) << "no file the manifest does not list is fetched";
      }
    }
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"a.tar.gz"}) << "no partial file";
  }

  // A file the manifest lists as larger than its caller accepts is not fetched.
  TempDir dir;
  ReleaseServer server(kGenuine);
  Recorder rec;
  auto refused = FetchVerifiedFile(dir.Join("a.tar.gz"), server.Url(), "file", Listing(kGenuine),
                                   10, rec.Options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            fmt::format("failed to verify file \"{}\": the release manifest lists {} bytes, more "
                        "than the 10 accepted",
                        dir.Join("a.tar.gz"), kGenuine.size()));
  EXPECT_TRUE(server.targets().empty());
}

// A body that cannot be fetched fails as every download does, with its try
// logged first; it is not a verification failure.
TEST(FetchVerifiedArchiveTest, FailedDownloadIsLoggedAsAFailedTry) {
  struct Case {
    const char* name;
    std::string response;
    std::string error;  // URL and PATH stand for the archive's address and path
  };
  const Case cases[] = {
      {"not found", testing::HttpResponse(404, "Not Found", ""),
       "failed to download file from url \"URL\", response status: 404"},
      {"cut short",
       fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\nonly this", kGenuine.size()),
       "failed to copy \"PATH\" for \"URL\": unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Join("a.tar.gz");
    testing::HttpServer server([&](const testing::HttpRequest&, testing::HttpConnection& conn) {
      conn.Write(c.response);
    });
    const std::string url = server.Url("/a.tar.gz");
    Recorder rec;
    auto result = FetchVerifiedArchive(path, url, Listing(kGenuine), rec.Options());
    ASSERT_FALSE(result);
    std::string error = c.error;
    for (const auto& [word, value] : {std::pair{"URL", url}, std::pair{"PATH", path}}) {
      const auto at = error.find(word);
      if (at != std::string::npos) error.replace(at, std::string_view(word).size(), value);
    }
    EXPECT_EQ(result.error().message(), error);
    EXPECT_FALSE(result.error().Is(ErrorKind::kVerification));
    EXPECT_EQ(rec.errors, std::vector<std::string>{fmt::format(
                              "try 1 failed to download \"{}\" to \"{}\": {}", url, path, error)});
    EXPECT_TRUE(NamesIn(dir.path()).empty());
  }
}

// The download directory belongs to the panel's account. Whatever it left at
// the archive's name, or does to the name after the archive was put there,
// extraction reads the bytes that were checked, and nothing outside changes.
TEST(FetchVerifiedArchiveTest, FilesAnotherAccountControlsCannotChangeWhatIsExtracted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for the unprivileged account";
  ReleaseServer server(kGenuine);
  const auto write = [](const std::string& path, const std::string& content, int flags) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | flags, 0666));
    return fd && ::write(fd.get(), content.data(), content.size()) ==
                     static_cast<ssize_t>(content.size());
  };
  struct Case {
    const char* name;
    mode_t umask;
    // Before the fetch: what stands at tmp/a.tar.gz; `held` may keep it open
    // for writing, as the account could.
    std::function<bool(const PlantedTree&, UniqueFd& held)> plant;
    // After the fetch, as the account.
    std::function<bool(const PlantedTree&)> after;
  };
  const Case cases[] = {
      {"owned by the account, rewritten through its open descriptor", 022,
       [&](const PlantedTree& t, UniqueFd& held) {
         const std::string at = t.Panel("tmp/a.tar.gz");
         if (!t.AsAccount([&] { return write(at, kForged, O_CREAT | O_EXCL); })) return false;
         held = UniqueFd(::open(at.c_str(), O_WRONLY | O_CLOEXEC));
         return held.valid();
       },
       nullptr},
      {"mode 0666, rewritten by path under a umask of 0", 0,
       [&](const PlantedTree& t, UniqueFd&) {
         const std::string at = t.Panel("tmp/a.tar.gz");
         return write(at, kForged, O_CREAT | O_EXCL) && ::chmod(at.c_str(), 0666) == 0;
       },
       [&](const PlantedTree& t) { return write(t.Panel("tmp/a.tar.gz"), kForged, O_TRUNC); }},
      {"a second name of root's file outside", 022,
       [](const PlantedTree& t, UniqueFd&) {
         // The kernel's protected hard links keep the account from linking
         // root's file itself; a host without them would let it.
         return ::link(t.canary().c_str(), t.Panel("tmp/a.tar.gz").c_str()) == 0;
       },
       nullptr},
      {"swapped after the commit", 022, [](const PlantedTree&, UniqueFd&) { return true; },
       [&](const PlantedTree& t) {
         return write(t.Panel("tmp/forged"), kForged, O_CREAT | O_EXCL) &&
                std::rename(t.Panel("tmp/forged").c_str(), t.Panel("tmp/a.tar.gz").c_str()) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantedTree tree;
    ASSERT_TRUE(tree.AsAccount([&] { return ::mkdir(tree.Panel("tmp").c_str(), 0755) == 0; }));
    UniqueFd held;
    ASSERT_TRUE(c.plant(tree, held));
    Recorder rec;
    std::optional<Result<VerifiedArchive>> fetched;
    {
      testing::ScopedUmask mask(c.umask);
      fetched.emplace(FetchVerifiedArchive(tree.Panel("tmp/a.tar.gz"), server.Url(),
                                           Listing(kGenuine), rec.Options()));
    }
    auto& archive = *fetched;
    ASSERT_TRUE(archive) << archive.error().message();
    struct stat st {};
    ASSERT_EQ(::fstat(archive->fd(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "never writable by others, whatever the mask";

    if (held) {
      ASSERT_EQ(::pwrite(held.get(), kForged.data(), kForged.size(), 0),
                static_cast<ssize_t>(kForged.size()));
    }
    if (c.after) {
      // The account may or may not get through; either way nothing it does counts.
      tree.AsAccount([&] { return c.after(tree); });
    }
    TempDir dst;
    auto extracted = UntarGz(dst.path(), *archive);
    ASSERT_TRUE(extracted) << extracted.error().message();
    EXPECT_EQ(ReadFile(dst.Join("genuine")), "signed content");
    EXPECT_FALSE(std::filesystem::exists(dst.Join("forged")));
    tree.ExpectOutsideUnchanged();
  }
}

// The account owns the download directory. While root's download is under
// way it finds nothing there that it could take away and keep: the body has no
// name until it is checked, or, where the file system cannot make unnamed
// files, lies in a directory the account may rename but not enter. Refused,
// the bytes are left nowhere the account can read them.
TEST(FetchVerifiedArchiveTest, UncheckedBytesGetNoNameTheAccountCanReach) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for the unprivileged account";
  // As long as the genuine archive, so that all of it is taken before it is refused.
  const std::string forged(kGenuine.size(), 'f');
  const Manifest manifest = Listing(kGenuine);
  const std::size_t half = forged.size() / 2;
  for (const bool without_unnamed_files : {false, true}) {
    SCOPED_TRACE(without_unnamed_files ? "in a directory of its own" : "unnamed");
    TempDir sync;
    const std::string half_sent = sync.Join("half-sent");
    const std::string go_on = sync.Join("go-on");
    const auto wait_for = [](const std::string& marker) {
      for (int i = 0; i < 3000 && !std::filesystem::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    // Half of a forged body, then the rest once the account has looked.
    testing::HttpServer server([&](const testing::HttpRequest&, testing::HttpConnection& c) {
      c.Write(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", forged.size()));
      c.Write(forged.substr(0, half));
      sync.WriteFile("half-sent", "");
      wait_for(go_on);
      c.Write(forged.substr(half));
    });
    PlantedTree tree;
    ASSERT_TRUE(tree.AsAccount([&] { return ::mkdir(tree.Panel("tmp").c_str(), 0755) == 0; }));
    const std::string failure = testing::InChildProcess(without_unnamed_files, [&] {
      Recorder rec;
      std::optional<Result<VerifiedArchive>> fetched;
      std::thread fetch([&] {
        fetched.emplace(FetchVerifiedArchive(tree.Panel("tmp/a.tar.gz"), server.Url("/a.tar.gz"),
                                             manifest, rec.Options()));
      });
      wait_for(half_sent);
      // As the account: everything in the directory moved aside, to be kept.
      const std::vector<std::string> seen = NamesIn(tree.Panel("tmp"));
      tree.AsAccount([&] {
        for (const std::string& name : seen) {
          std::rename(tree.Panel("tmp/" + name).c_str(), tree.Panel("tmp/kept" + name).c_str());
        }
        return true;
      });
      sync.WriteFile("go-on", "");
      fetch.join();
      if (*fetched) return std::string("the forged archive was accepted");
      const std::string allowed =
          without_unnamed_files ? R"((\.a\.tar\.gz\.[A-Za-z0-9]{12}\.part)?)" : "";
      if (!std::regex_match(fmt::format("{}", fmt::join(seen, " ")), std::regex(allowed))) {
        return fmt::format("the account saw: {}", fmt::join(seen, " "));
      }
      for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Panel())) {
        if (entry.is_regular_file() && !ReadFile(entry.path()).empty()) {
          return "the account keeps " + entry.path().string();
        }
      }
      return std::string();
    });
    EXPECT_EQ(failure, "");
    tree.ExpectOutsideUnchanged();
  }
}

}  // namespace
}  // namespace zelvora::release
