#include "install/auth_data.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fs/rand_string.h"
#include "logger/logger.h"
#include "support/temp_dir.h"

namespace zelvora::install {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

constexpr gid_t kPanelGid = 4321;
const GroupLookup kPanelGroup = [] { return Result<gid_t>(kPanelGid); };

const std::string kId = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
const std::string kKey = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

void ExpectSecretFile(const std::string& path) {
  const struct stat st = StatOf(path);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, kPanelGid);
}

class AuthDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to root and a group";
    path_ = dir_.Join("zelvora.conf");
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(AuthDataTest, GeneratesAPairOnce) {
  const mode_t old_mask = ::umask(0);  // the mode is set, not left to the mask
  auto first = PrepareAuthDataAt(path_, kPanelGroup);
  ::umask(old_mask);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(IsValidAuthLine(first->auth_id + ":" + first->auth_key));
  EXPECT_NE(first->auth_id, first->auth_key);
  EXPECT_EQ(ReadFile(path_), first->auth_id + ":" + first->auth_key + "\n");
  ExpectSecretFile(path_);

  auto again = PrepareAuthDataAt(path_, kPanelGroup);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->auth_id, first->auth_id);
  EXPECT_EQ(again->auth_key, first->auth_key);

  const std::string log = ReadFile(logger::Get().log_file_path);
  EXPECT_NE(log.find("** Generating authentication data"), std::string::npos);
  EXPECT_NE(log.find("** Reading existing authentication data"), std::string::npos);
  EXPECT_EQ(log.find(first->auth_key), std::string::npos) << "the key never reaches the log";
}

TEST_F(AuthDataTest, ValidationOfAnExistingFile) {
  struct Case {
    const char* name;
    std::string content;
    bool valid;
  };
  const Case cases[] = {
      {"valid", kId + ":" + kKey + "\n", true},
      {"valid without line feed", kId + ":" + kKey, true},
      {"carriage return and line feed", kId + ":" + kKey + "\r\n", true},
      {"further lines ignored", kId + ":" + kKey + "\nanything: else\n\n", true},
      {"49-character id", kId.substr(1) + ":" + kKey + "\n", false},
      {"51-character id", kId + "Y:" + kKey + "\n", false},
      {"49-character key", kId + ":" + kKey.substr(1) + "\n", false},
      {"51-character key", kId + ":" + kKey + "o\n", false},
      {"trailing blank", kId + ":" + kKey + " \n", false},
      {"leading blank", " " + kId.substr(1) + ":" + kKey + "\n", false},
      {"dash", kId.substr(1) + "-:" + kKey + "\n", false},
      {"underscore", kId + ":" + kKey.substr(1) + "_\n", false},
      {"second colon", kId + ":" + kKey.substr(1) + ":\n", false},
      {"non-ASCII letter", kId.substr(2) + "\xc3\xa9:" + kKey + "\n", false},
      {"empty file", "", false},
      {"valid pair on the second line only", "\n" + kId + ":" + kKey + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file only root may read, as root's own secrets are.
    dir_.WriteFile("zelvora.conf", c.content);
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    ASSERT_EQ(::chown(path_.c_str(), 0, 0), 0);
    auto got = PrepareAuthDataAt(path_, kPanelGroup);
    if (c.valid) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->auth_id, kId);
      EXPECT_EQ(got->auth_key, kKey);
      ExpectSecretFile(path_);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(),
                fmt::format("Existing authentication data in {} is invalid", path_));
      EXPECT_EQ(ReadFile(path_), c.content) << "an invalid file is not replaced";
      const struct stat st = StatOf(path_);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "nor given to the panel's group";
      EXPECT_EQ(st.st_gid, 0u);
    }
  }
}

// Root's file of an earlier run, whatever its group and mode; a file of
// another owner is refused (tests/install/planted_paths_test.cpp).
TEST_F(AuthDataTest, ExistingFileIsTightened) {
  dir_.WriteFile("zelvora.conf", kId + ":" + kKey + "\n");
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(::chown(path_.c_str(), 0, 1000), 0);
  auto got = ReadAuthDataAt(path_, kPanelGroup);
  ASSERT_TRUE(got) << got.error().message();
  ExpectSecretFile(path_);
}

TEST_F(AuthDataTest, Failures) {
  const GroupLookup no_account = [] { return Result<gid_t>(Fail("no such account")); };
  fs::create_symlink(dir_.Join("elsewhere"), dir_.Join("link.conf"));
  fs::create_directory(dir_.Join("dir.conf"));
  struct Case {
    const char* name;
    std::string path;
    GroupLookup group;
    std::string want;
  };
  const std::string p = path_;
  const std::string link = dir_.Join("link.conf");
  const std::string dir = dir_.Join("dir.conf");
  const Case cases[] = {
      {"missing account, new file", p, no_account,
       fmt::format("Failed to write authntication data to {}: no such account", p)},
      {"dangling link is not followed", link, kPanelGroup,
       fmt::format("Failed to read authntication data from {0}: {0} is a symbolic link, not a "
                   "regular file",
                   link)},
      {"directory", dir, kPanelGroup,
       fmt::format("Failed to read authntication data from {0}: {0} is a directory, not a "
                   "regular file",
                   dir)},
      {"missing account, existing entry", dir, no_account,
       fmt::format("Failed to restrict access to authentication data in {}: no such account", dir)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = PrepareAuthDataAt(c.path, c.group);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(p)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.Join("elsewhere"))));
  EXPECT_EQ(StatOf(dir).st_mode & 07777, 0755u) << "a directory is not re-moded";
}

}  // namespace
}  // namespace zelvora::install
