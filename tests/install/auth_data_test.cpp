/*
 * Tests how the authentication pair is generated, stored and read back, inside a host tree in
 * place of the real root directory. PrepareAuthData makes a new pair when nothing stands at the
 * path; otherwise it validates and returns what is there. The file ends up owned by root, with the
 * panel account's group and mode 0640, so the tests need root and an etc/passwd with that account.
 * Any entry that is invalid or no regular file has to be refused and left in place.
 */
#include "install/auth_data.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fs/rand_string.h"
#include "install/host_tree.h"
#include "logger/logger.h"
#include "support/recording_runner.h"

namespace zelvora::install {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// Has to match the group field in kPasswd. It differs from the user id there, so a mix-up of the
// two would show.
constexpr gid_t kPanelGid = 4321;
// The panel's account, whose group the file is given to.
constexpr std::string_view kPasswd = "zelvora:x:4320:4321::/usr/local/zelvora:/sbin/nologin\n";

// The id and the key are 50 letters and digits each, the length that validation demands. They
// differ, so swapped fields would be noticed.
const std::string kId = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
const std::string kKey = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

// Uses lstat, so a symbolic link would be described itself and not its target. When the path is
// missing, the test is marked as failed and a zeroed result is returned.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

void ExpectSecretFile(const std::string& path) {
  const struct stat st = StatOf(path);
  // The mask 07777 includes the set-id and sticky bits, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, kPanelGid);
}

class AuthDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to root and a group";
    tree_.Write("/etc/passwd", kPasswd);
    tree_.Dir(kDataDir);
  }
  testing::HostTree tree_;
  testing::RecordingRunner runner_;
  // Members are initialised in the order they are declared, so the tree and the runner must stay
  // above the state built from them.
  NodeState state_ = tree_.State(runner_);
  std::string path_ = tree_.Path(kAuthDataFile);
  // Writes the file as an earlier run left it.
  void Lay(std::string_view content) const { tree_.Write(kAuthDataFile, content); }
};

TEST_F(AuthDataTest, GeneratesAPairOnce) {
  const mode_t old_mask = ::umask(0);  // the mode is set, not left to the mask
  auto first = PrepareAuthData(state_);
  ::umask(old_mask);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(IsValidAuthLine(first->auth_id + ":" + first->auth_key));
  EXPECT_NE(first->auth_id, first->auth_key);
  EXPECT_EQ(ReadFile(path_), first->auth_id + ":" + first->auth_key + "\n");
  ExpectSecretFile(path_);

  // The file now exists, so this call takes the reading path. Returning the same pair shows that a
  // second run does not replace it.
  auto again = PrepareAuthData(state_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->auth_id, first->auth_id);
  EXPECT_EQ(again->auth_key, first->auth_key);

  // Read after both calls, so the log should hold one message from generating and one from
  // reading.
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
  // Dropping one character gives 49 and adding one gives 51, the two lengths next to the valid 50.
  // The cases with a leading blank, dash, underscore or second colon swap a character and keep 50,
  // so only the character can be the reason. The non-ASCII case drops two and adds a two-byte
  // letter, which is again 50 bytes. Only the first line counts, and its line end may be missing
  // or have a carriage return.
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
    Lay(c.content);
    // Both outcomes need this starting point: a valid file must be changed to the panel's group
    // and 0640, an invalid one must still be as set here. An earlier valid case may have changed
    // the file.
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    ASSERT_EQ(::chown(path_.c_str(), 0, 0), 0);
    auto got = PrepareAuthData(state_);
    if (c.valid) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->auth_id, kId);
      EXPECT_EQ(got->auth_key, kKey);
      ExpectSecretFile(path_);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(),
                fmt::format("Existing authentication data in {} is invalid", kAuthDataFile));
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
  Lay(kId + ":" + kKey + "\n");
  // Starts wider than allowed and with a foreign group, so here access has to be narrowed, where
  // the validation cases widened it from 0600.
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(::chown(path_.c_str(), 0, 1000), 0);
  // Calls the reading function directly, which shows that it corrects the access itself.
  auto got = ReadAuthData(state_);
  ASSERT_TRUE(got) << got.error().message();
  ExpectSecretFile(path_);
}

TEST_F(AuthDataTest, Failures) {
  // The lookup error appears unchanged inside two different messages, depending on whether the
  // file was being written or an existing entry restricted.
  const std::string no_group =
      "failed to find the group of the system account \"zelvora\": user: unknown user zelvora";
  const std::string p = path_;
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, so the tree is passed as an
    // argument.
    void (*lay)(const testing::HostTree& tree);  // what stands at the path
    bool account;
    std::string want;
  };
  // The directory appears twice to show the order of the checks. With the account present, it is
  // refused for its kind; without it, the group lookup fails first and is what gets reported. The
  // dangling link counts as an existing entry although its target is missing, so it leads to a
  // read error and not to a new file.
  const Case cases[] = {
      {"missing account, new file", [](const testing::HostTree&) {}, false,
       fmt::format("Failed to write authntication data to {}: {}", kAuthDataFile, no_group)},
      {"dangling link is not followed",
       [](const testing::HostTree& t) {
         fs::create_symlink(t.Path("/elsewhere"), t.Path(kAuthDataFile));
       },
       true,
       fmt::format("Failed to read authntication data from {}: {} is a symbolic link, not a "
                   "regular file",
                   kAuthDataFile, p)},
      {"directory", [](const testing::HostTree& t) { t.Dir(kAuthDataFile); }, true,
       fmt::format("Failed to read authntication data from {}: {} is a directory, not a "
                   "regular file",
                   kAuthDataFile, p)},
      {"missing account, existing entry", [](const testing::HostTree& t) { t.Dir(kAuthDataFile); },
       false,
       fmt::format("Failed to restrict access to authentication data in {}: {}", kAuthDataFile,
                   no_group)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case laid there; for a link this removes the link and not its
    // target.
    fs::remove_all(p);
    c.lay(tree_);
    // Leaves a passwd file without the panel's account. The full one is written back at the end of
    // the round, as SetUp runs only once for the whole table.
    if (!c.account) tree_.Write("/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
    auto got = PrepareAuthData(state_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
    if (std::string(c.name) == "missing account, new file") {
      // Looks at the entry itself without following it, so even a dangling link left at the path
      // would count as something written.
      EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << "nothing is written";
    }
    if (std::string(c.name) == "directory") {
      EXPECT_EQ(StatOf(p).st_mode & 07777, 0755u) << "a directory is not re-moded";
    }
    tree_.Write("/etc/passwd", kPasswd);
  }
  fs::remove_all(p);
  // The target of the dangling link must still be missing; writing through the link would have
  // created it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_.Path("/elsewhere"))));
}

}  // namespace
}  // namespace zelvora::install
