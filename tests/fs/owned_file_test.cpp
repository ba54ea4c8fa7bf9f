/*
 * Checks that WriteOwnedFile gives a regular file the requested mode, owner, group and content,
 * whether or not the name was taken, and that it refuses a name standing for something else. The
 * fixture skips the tests unless they run as root. The cases of one test share its temporary
 * directory, so they use different names there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fs/pending_file.h"
#include "support/temp_dir.h"

namespace zelvora::fs {
namespace {

using testing::ReadFile;
using testing::TempDir;

constexpr gid_t kGroup = 4321;

class OwnedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to root and a group";
  }
  TempDir dir_;
};

TEST_F(OwnedFileTest, NewAndExistingFilesGetExactlyTheModeAndOwnerBeforeTheContent) {
  struct Case {
    const char* name;
    bool existing;
    mode_t old_mode;
    mode_t mask;
  };
  constexpr Case kCases[] = {
      {"new file, no mask", false, 0, 0},
      {"new file, strict mask", false, 0, 077},
      {"existing world-readable file", true, 0666, 022},
      {"existing set-id file", true, 06777, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Join(c.name);
    if (c.existing) {
      // These 28 bytes outlast the 7 written later, so a file overwritten in place but not cut
      // would fail the content check.
      dir_.WriteFile(c.name, "an older and longer content\n");
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      // Must follow the chown, which clears the set-id bits of an executable file: the 06777 case
      // would otherwise start as 0777.
      ASSERT_EQ(::chmod(path.c_str(), c.old_mode), 0);
    }
    // The mask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    const mode_t old_mask = ::umask(c.mask);
    auto written = WriteOwnedFile(path, "secret\n", 0640, 0, kGroup);
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().message();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // 07777 takes in the set-id and sticky bits, so 06777 must lose them. Under mask 077, a file
    // merely created with 0640 would end as 0600.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(ReadFile(path), "secret\n");
  }
}

TEST_F(OwnedFileTest, RefusesLinksPipesAndDirectoriesLeavingThemAsTheyWere) {
  const std::string target = dir_.WriteFile("target", "keep\n");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string link = dir_.Join("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = dir_.Join("dangling");
  ASSERT_EQ(::symlink(dir_.Join("nowhere").c_str(), dangling.c_str()), 0);
  const std::string fifo = dir_.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string subdir = dir_.Join("dir");
  ASSERT_EQ(::mkdir(subdir.c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string kind;
  };
  const Case cases[] = {{link, "symbolic link"},
                        {dangling, "symbolic link"},
                        {fifo, "named pipe"},
                        {subdir, "directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = WriteOwnedFile(c.path, "secret\n", 0640, 0, kGroup);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), c.path + " is a " + c.kind + ", not a regular file");
  }
  // Writing through a link would show in the target's content, mode or group, or as a new file
  // where the dangling link points.
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(ReadFile(target), "keep\n");
  EXPECT_NE(::access(dir_.Join("nowhere").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zelvora::fs
