#include "fs/pending_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "fs/safe_open.h"
#include "support/file_modes.h"
#include "support/temp_dir.h"

namespace zelvora::fs {
namespace {

using testing::ReadFile;
using testing::TempDir;

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// dnf reads every *.repo file of its directory: a repository file being
// written must not look like one until it is complete.
TEST(PendingFileTest, HiddenUntilCommittedAndGoneIfNever) {
  TempDir dir;
  auto at = OpenDirectory(dir.path());
  ASSERT_TRUE(at);
  {
    auto file = PendingFile::Create(at->get(), "kadrimoor.repo", dir.Join("kadrimoor.repo"), 0644);
    ASSERT_TRUE(file) << file.error().message();
    const auto names = NamesIn(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(names[0], std::regex(R"(\.kadrimoor\.repo\.[A-Za-z0-9]{12}\.part)")))
        << names[0];
  }
  EXPECT_TRUE(NamesIn(dir.path()).empty()) << "an uncommitted file is removed";

  auto file = PendingFile::Create(at->get(), "kadrimoor.repo", dir.Join("kadrimoor.repo"), 0644);
  ASSERT_TRUE(file);
  ASSERT_EQ(::write(file->fd(), "[kadrimoor]\n", 12), 12);
  ASSERT_TRUE(file->Commit());
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"kadrimoor.repo"});
  EXPECT_EQ(ReadFile(dir.Join("kadrimoor.repo")), "[kadrimoor]\n");
}

TEST(RewriteFileTest, KeepsModeAndOwnerOfTheOldFileAndRefusesSpecialFiles) {
  TempDir dir;
  const std::string path = dir.WriteFile("f", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  ASSERT_TRUE(RewriteFile(path, "new", 0600));
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(testing::ModeOf(path), 0604u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u) << "the old file's owner";
  }

  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0644), 0);
  auto refused = RewriteFile(dir.Join("fifo"), "x", 0644);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), dir.Join("fifo") + " is a named pipe, not a regular file");
}

TEST(WriteOwnedFileTest, ExactModeAndOwnerWhateverTheMask) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  TempDir dir;
  const mode_t old_mask = ::umask(077);
  const std::string path = dir.Join("credentials");
  auto written = WriteOwnedFile(path, "secret\n", 0640, 0, 4321);
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().message();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(ReadFile(path), "secret\n");
}

}  // namespace
}  // namespace zelvora::fs
