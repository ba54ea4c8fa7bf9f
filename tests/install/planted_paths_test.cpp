// What root does when the panel's account has planted links, hard links or
// pipes in its own tree before an installation runs again: downloads,
// extraction, the authentication data and the file helpers the steps use.
// Each planted entry is refused or replaced, and nothing outside the account's
// tree changes.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "base/unique_fd.h"
#include "fs/pending_file.h"
#include "install/auth_data.h"
#include "net/download.h"
#include "release/untar_internal.h"
#include "release/verified_archive.h"
#include "support/archive_builder.h"
#include "support/http_server.h"
#include "support/planted_tree.h"
#include "support/signing.h"

namespace zelvora::install {
namespace {

using testing::ArchiveEntry;
using testing::PlantedTree;
using testing::ReadFile;
using Type = ArchiveEntry::Type;

constexpr std::string_view kBody = "the downloaded archive";
const std::string kArchive = testing::BuildArchive({
    {Type::kDirectory, "core/", 0755},
    {Type::kFile, "core/zelvora-node", 0755, "node program"},
    {Type::kFile, "f", 0644, "archive file"},
    {Type::kFile, "hard", 0644, "archive file"},
});

// As the account: everything in one go, false at the first failure.
bool Symlink(const std::string& target, const std::string& at) {
  return ::symlink(target.c_str(), at.c_str()) == 0;
}
bool Mkdir(const std::string& dir) { return ::mkdir(dir.c_str(), 0755) == 0; }

struct World {
  const PlantedTree& tree;
  const std::string& url;      // serves kBody, and its signature at url + ".sig"
  const std::string& archive;  // kArchive, in a root-owned place
};

net::DownloadOptions Quiet() {
  net::DownloadOptions quiet;
  quiet.retry.log = [](std::string_view) {};
  quiet.error_log = [](std::string_view) {};
  return quiet;
}

Status Download(const World& w, const std::string& rel) {
  return net::DownloadFileRetryable(w.tree.Panel(rel), w.url, 1, 1 << 20, Quiet());
}

// The archive's bytes extracted as UntarGz extracts a verified archive.
Status ExtractFd(const std::string& archive, const std::string& dst) {
  const UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return ErrnoFail(errno, "open", archive);
  return release::internal::UntarGzStream(dst, fd.get());
}

Status Extract(const World& w, const std::string& rel) {
  return ExtractFd(w.archive, w.tree.Panel(rel));
}

Status AuthData(const World& w) {
  auto got = PrepareAuthDataAt(w.tree.Panel("data/zelvora.conf"),
                               [] { return Result<gid_t>(testing::kAccountGid); });
  if (!got) return Fail(got.error());
  return {};
}

bool IsRegularFileWith(const std::string& path, std::string_view content) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ReadFile(path) == content;
}

TEST(PlantedPathsTest, EachIsRefusedOrReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for the unprivileged account";
  const std::string signature = testing::SignContent(kBody, "/a.tar.gz", "release-test.key");
  testing::HttpServer server([&](const testing::HttpRequest& req, testing::HttpConnection& c) {
    c.Write(testing::HttpResponse(200, "OK", req.target.ends_with(".sig") ? signature : kBody));
  });
  const std::string url = server.Url("/a.tar.gz");
  testing::TempDir archives;
  const std::string archive = archives.WriteFile("a.tar.gz", kArchive);

  struct Case {
    const char* name;
    std::function<bool(const PlantedTree&)> plant;  // as the account
    std::function<Status(const World&)> act;        // as root
    // The error expected, or empty for success; then `check` looks at the result.
    std::function<std::string(const PlantedTree&)> refused;
    std::function<void(const PlantedTree&)> check;
  };
  const auto link_not_followed = [](std::string rel) {
    return [rel](const PlantedTree& t) {
      return fmt::format("{} is a symbolic link owned by uid 65534, not followed", t.Panel(rel));
    };
  };
  const Case cases[] = {
      {"link at the download name",
       [](const PlantedTree& t) {
         return Mkdir(t.Panel("tmp")) && Symlink(t.canary(), t.Panel("tmp/a.tar.gz"));
       },
       [](const World& w) { return Download(w, "tmp/a.tar.gz"); }, nullptr,
       [](const PlantedTree& t) {
         EXPECT_TRUE(IsRegularFileWith(t.Panel("tmp/a.tar.gz"), kBody));
       }},
      {"link at the download directory",
       [](const PlantedTree& t) { return Symlink(t.outside(), t.Panel("tmp")); },
       [](const World& w) { return Download(w, "tmp/a.tar.gz"); },
       [](const PlantedTree& t) {
         return fmt::format(
             "failed to create \"{0}\" for \"{1}\": {2} is a symbolic link owned by uid 65534, "
             "not followed",
             t.Panel("tmp/a.tar.gz"), "URL", t.Panel("tmp"));
       },
       nullptr},
      {"link at a verified archive's path",
       [](const PlantedTree& t) {
         return Mkdir(t.Panel("tmp")) && Symlink(t.canary(), t.Panel("tmp/a.tar.gz"));
       },
       [](const World& w) -> Status {
         auto fetched = release::FetchVerifiedArchive(w.tree.Panel("tmp/a.tar.gz"), w.url, Quiet());
         if (!fetched) return Fail(fetched.error());
         return {};
       },
       nullptr,
       [](const PlantedTree& t) {
         EXPECT_TRUE(IsRegularFileWith(t.Panel("tmp/a.tar.gz"), kBody));
       }},
      {"link at the target directory",
       [](const PlantedTree& t) { return Symlink(t.outside(), t.Panel("core")); },
       [](const World& w) { return Extract(w, "core/"); },
       [link_not_followed](const PlantedTree& t) {
         return fmt::format("failed to create target directory \"{}\": {}", t.Panel("core/core"),
                            link_not_followed("core")(t));
       },
       nullptr},
      {"link at an entry's directory",
       [](const PlantedTree& t) { return Symlink(t.outside(), t.Panel("core")); },
       [](const World& w) { return Extract(w, ""); },
       [link_not_followed](const PlantedTree& t) {
         return fmt::format("failed to create target directory \"{}\": {}", t.Panel("core"),
                            link_not_followed("core")(t));
       },
       nullptr},
      {"link at an entry's file",
       [](const PlantedTree& t) { return Symlink(t.canary(), t.Panel("f")); },
       [](const World& w) { return Extract(w, ""); }, nullptr,
       [](const PlantedTree& t) {
         EXPECT_TRUE(IsRegularFileWith(t.Panel("f"), "archive file"));
         EXPECT_TRUE(IsRegularFileWith(t.Panel("core/zelvora-node"), "node program"));
       }},
      {"FIFO at an entry's file",
       [](const PlantedTree& t) { return ::mkfifo(t.Panel("f").c_str(), 0644) == 0; },
       [](const World& w) { return Extract(w, ""); }, nullptr,
       [](const PlantedTree& t) { EXPECT_TRUE(IsRegularFileWith(t.Panel("f"), "archive file")); }},
      {"FIFO at the auth-data path",
       [](const PlantedTree& t) {
         return Mkdir(t.Panel("data")) && ::mkfifo(t.Panel("data/zelvora.conf").c_str(), 0644) == 0;
       },
       AuthData,
       [](const PlantedTree& t) {
         return fmt::format(
             "Failed to read authntication data from {0}: {0} is a named pipe, not a regular file",
             t.Panel("data/zelvora.conf"));
       },
       nullptr},
      {"link at the auth-data path",
       [](const PlantedTree& t) {
         return Mkdir(t.Panel("data")) && Symlink(t.canary(), t.Panel("data/zelvora.conf"));
       },
       AuthData,
       [](const PlantedTree& t) {
         return fmt::format(
             "Failed to read authntication data from {0}: {0} is a symbolic link, not a regular "
             "file",
             t.Panel("data/zelvora.conf"));
       },
       nullptr},
      {"dangling link at the auth-data path",
       [](const PlantedTree& t) {
         return Mkdir(t.Panel("data")) &&
                Symlink(t.outside() + "/zelvora.conf", t.Panel("data/zelvora.conf"));
       },
       AuthData,
       [](const PlantedTree& t) {
         return fmt::format(
             "Failed to read authntication data from {0}: {0} is a symbolic link, not a regular "
             "file",
             t.Panel("data/zelvora.conf"));
       },
       nullptr},
      {"link at a file rewritten in place",
       [](const PlantedTree& t) {
         return Mkdir(t.Panel("data")) && Symlink(t.canary(), t.Panel("data/.os_version"));
       },
       [](const World& w) {
         return fs::RewriteFile(w.tree.Panel("data/.os_version"), "8\n", 0644);
       },
       [](const PlantedTree& t) {
         return t.Panel("data/.os_version") + " is a symbolic link, not a regular file";
       },
       nullptr},
      {"link at a file replaced",
       [](const PlantedTree& t) {
         return Mkdir(t.Panel("data")) && Symlink(t.canary(), t.Panel("data/x.repo"));
       },
       [](const World& w) { return fs::ReplaceFile(w.tree.Panel("data/x.repo"), "[x]\n", 0644); },
       nullptr,
       [](const PlantedTree& t) {
         EXPECT_TRUE(IsRegularFileWith(t.Panel("data/x.repo"), "[x]\n"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantedTree tree;
    ASSERT_TRUE(tree.AsAccount([&] { return c.plant(tree); })) << "planting failed";
    const World world{tree, url, archive};
    auto result = c.act(world);
    if (c.refused) {
      ASSERT_FALSE(result);
      std::string want = c.refused(tree);
      if (const auto at = want.find("\"URL\""); at != std::string::npos) {
        want.replace(at, 5, "\"" + url + "\"");
      }
      EXPECT_EQ(result.error().message(), want);
    } else {
      ASSERT_TRUE(result) << result.error().message();
      c.check(tree);
    }
    tree.ExpectOutsideUnchanged();
  }
}

// Root's own links on the way (a merged /usr, the SELinux configuration's
// link) are followed; a hard link to a file outside is never written through.
TEST(PlantedPathsTest, RootsLinksAreFollowedAndHardLinksNeverWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for the unprivileged account";
  PlantedTree tree;
  // The kernel's protected hard links keep the account from linking root's
  // file itself; a host without them would let it, so root makes the link here.
  ASSERT_EQ(::link(tree.canary().c_str(), tree.Panel("hard").c_str()), 0);
  ASSERT_TRUE(tree.AsAccount([&] { return Mkdir(tree.Panel("real")); }));
  ASSERT_EQ(::symlink("real", tree.Panel("core").c_str()), 0);  // root's own link
  testing::TempDir archives;
  const std::string archive = archives.WriteFile("a.tar.gz", kArchive);
  auto result = ExtractFd(archive, tree.Panel());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(IsRegularFileWith(tree.Panel("hard"), "archive file"));
  EXPECT_TRUE(IsRegularFileWith(tree.Panel("real/zelvora-node"), "node program"));
  EXPECT_TRUE(std::filesystem::is_symlink(tree.Panel("core")));
  struct stat st {};
  ASSERT_EQ(::stat(tree.Panel("hard").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the replaced file's mode, as truncation keeps it";
  tree.ExpectOutsideUnchanged();

  // Rewriting through root's link changes the file it names, and keeps the link.
  ASSERT_EQ(::symlink(tree.Panel("real/zelvora-node").c_str(), tree.Panel("via-root").c_str()), 0);
  ASSERT_TRUE(fs::RewriteFile(tree.Panel("via-root"), "rewritten", 0644));
  EXPECT_EQ(ReadFile(tree.Panel("real/zelvora-node")), "rewritten");
  EXPECT_TRUE(std::filesystem::is_symlink(tree.Panel("via-root")));
}

}  // namespace
}  // namespace zelvora::install
