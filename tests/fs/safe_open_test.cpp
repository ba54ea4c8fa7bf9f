/*
 * Checks CheckOpenedFile on real files given a chosen owner, mode and number of names. Each case
 * opens its file, passes the descriptor with a display path and a set of demands, and compares the
 * error text, which must begin with that path. Giving files away needs root, so the test is
 * skipped otherwise.
 */
#include "fs/safe_open.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace zelvora::fs {
namespace {

using testing::TempDir;

// What root demands of a file before it changes its mode or owner or runs it,
// each demand against a file that meets it and one that does not.
TEST(CheckOpenedFileTest, OwnerLinksAndWriteBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool second_name;
    FileDemands demands;
    std::string want;  // after the path; empty for success
  };
  // Empty demands accept a foreign owner and mode 0666, but still refuse a second hard link. Owner
  // 0 is worded as "root" in the error, other ids as "uid N", and the mode is shown with its
  // set-id digit.
  const Case cases[] = {
      {"root's file", 0, 0755, false, {.owner = 0, .unwritable_by_others = true}, ""},
      {"any owner", 65534, 0666, false, {}, ""},
      {"the account's file expected", 65534, 0755, false, {.owner = 65534}, ""},
      {"another owner than root",
       65534,
       0755,
       false,
       {.owner = 0},
       " is owned by uid 65534, not root"},
      {"another owner than the account",
       0,
       0755,
       false,
       {.owner = 1000},
       " is owned by uid 0, not uid 1000"},
      {"writable by others",
       0,
       0666,
       false,
       {.owner = 0, .unwritable_by_others = true},
       " is writable by group or others (mode 0666)"},
      {"writable by the group",
       0,
       04775,
       false,
       {.owner = std::nullopt, .unwritable_by_others = true},
       " is writable by group or others (mode 4775)"},
      {"a second name, whatever else is asked", 0, 0600, true, {}, " has 2 hard links, not 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.WriteFile("f", "data");
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    // Set after the owner, because chown clears the set-id bits of an executable file and the
    // 04775 case would then report 0775.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.second_name) {
      ASSERT_EQ(::link(path.c_str(), dir.Join("g").c_str()), 0);
    }
    // An O_PATH descriptor cannot be read from, so the check has to work from the file's metadata
    // alone.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Differs from the real path on purpose: the error must use the name passed in, not one worked
    // out from the descriptor.
    const std::string shown = "/shown/f";
    const Status got = CheckOpenedFile(fd, shown, c.demands);
    ::close(fd);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), shown + c.want);
    }
  }
}

}  // namespace
}  // namespace zelvora::fs
