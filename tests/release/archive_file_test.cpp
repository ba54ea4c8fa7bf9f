/*
 * Checks that an archive is opened only where the path names a regular file, and that an opened
 * archive stays tied to the file it was opened on. The second test runs in a fixed order: open,
 * verify against a signature served over local HTTP, give the path to a forged archive, extract.
 * Verification and extraction share one ArchiveFile, so the forged bytes are reached only by
 * opening the path again.
 */
#include "release/archive_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "release/untar.h"
#include "release/verify.h"
#include "support/archive_builder.h"
#include "support/http_server.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelvora::release {
namespace {

using testing::ArchiveEntry;
using testing::BuildArchive;
using testing::ReadFile;
using testing::TempDir;
using Type = ArchiveEntry::Type;

TEST(ArchiveFileTest, OpensOnlyARegularFile) {
  TempDir dir;
  const std::string file = dir.WriteFile("a.tar.gz", "archive");
  // The link leads to the good archive, so only the link itself can cause the refusal.
  std::filesystem::create_symlink(file, dir.Join("link"));
  std::filesystem::create_directory(dir.Join("dir"));
  // Nothing opens this pipe for writing, so an open that waits for a writer would hang the test
  // instead of returning the error.
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string error;  // empty: opened
  };
  const Case cases[] = {
      {file, ""},
      {dir.Join("link"), dir.Join("link") + " is a symbolic link, not a regular file"},
      {dir.Join("dir"), dir.Join("dir") + " is a directory, not a regular file"},
      {dir.Join("fifo"), dir.Join("fifo") + " is a named pipe, not a regular file"},
      {dir.Join("missing"), fmt::format("open {}: no such file or directory", dir.Join("missing"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto archive = ArchiveFile::Open(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(archive) << archive.error().message();
      EXPECT_EQ(archive->path(), c.path);
    } else {
      ASSERT_FALSE(archive);
      EXPECT_EQ(archive.error().message(), c.error);
    }
  }
}

// The download directory belongs to the panel's account, which may swap the
// archive after it was checked: what is extracted is what was checked.
TEST(ArchiveFileTest, SwapAfterVerificationCannotChangeWhatIsExtracted) {
  TempDir dir, dst;
  const std::string genuine = BuildArchive({{Type::kFile, "genuine", 0644, "signed content"}});
  // The forged entry has a name of its own, so the files in dst show which archive was unpacked.
  const std::string forged = BuildArchive({{Type::kFile, "forged", 04755, "unsigned"}});
  const std::string signature = testing::SignContent(genuine, "release-test.key");
  testing::HttpServer server([&](const testing::HttpRequest&, testing::HttpConnection& c) {
    c.Write(testing::HttpResponse(200, "OK", signature));
  });
  const std::string path = dir.WriteFile("a.tar.gz", genuine);
  net::DownloadOptions quiet;
  quiet.retry.log = [](std::string_view) {};

  auto archive = ArchiveFile::Open(path);
  ASSERT_TRUE(archive);
  ASSERT_TRUE(VerifyArchive(*archive, server.Url("/a.tar.gz"), quiet));
  dir.WriteFile("forged.tar.gz", forged);
  // The rename puts a different file under the path and leaves the genuine one unaltered, so an
  // extraction that went back to the path would unpack the forged entry.
  ASSERT_EQ(std::rename(dir.Join("forged.tar.gz").c_str(), path.c_str()), 0);
  auto extracted = UntarGz(dst.path(), *archive);
  ASSERT_TRUE(extracted) << extracted.error().message();

  EXPECT_EQ(ReadFile(dst.Join("genuine")), "signed content");
  EXPECT_FALSE(std::filesystem::exists(dst.Join("forged")));
  // A new open does see the forged file, and the server still answers with the genuine archive's
  // signature, which does not fit it.
  auto reopened = ArchiveFile::Open(path);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(VerifyArchive(*reopened, server.Url("/a.tar.gz"), quiet))
      << "the swapped-in archive itself is refused";
}

}  // namespace
}  // namespace zelvora::release
