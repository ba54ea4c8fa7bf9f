#include "support/planted_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace zelvora::testing {
namespace {

constexpr std::string_view kCanaryContent = "canary: root's own file\n";
constexpr mode_t kCanaryMode = 0600;

}  // namespace

PlantedTree::PlantedTree() {
  ::chmod(root_.path().c_str(), 0755);
  const std::string panel = Panel();
  std::filesystem::create_directories(root_.Join("usr/local"));
  ::mkdir(panel.c_str(), 0755);
  EXPECT_EQ(::chown(panel.c_str(), kAccountUid, kAccountGid), 0);
  canary_ = root_.WriteFile("canary", kCanaryContent);
  ::chmod(canary_.c_str(), kCanaryMode);
  outside_ = root_.Join("outside");
  ::mkdir(outside_.c_str(), 0755);
}

std::string PlantedTree::Panel(std::string_view rel) const {
  return rel.empty() ? root_.Join("usr/local/zelvora")
                     : root_.Join("usr/local/zelvora/" + std::string(rel));
}

// The account's rights for one thread of this process: the raw system calls
// change the calling thread's credentials alone (glibc's wrappers change every
// thread's). A forked child instead could wait forever on a lock of the
// allocator that another thread (a test's HTTP server) held at the fork.
bool PlantedTree::AsAccount(const std::function<bool()>& fn) const {
  bool ok = false;
  std::thread acting([&] {
    ok = ::syscall(SYS_setgroups, 0, nullptr) == 0 &&
         ::syscall(SYS_setresgid, kAccountGid, kAccountGid, kAccountGid) == 0 &&
         ::syscall(SYS_setresuid, kAccountUid, kAccountUid, kAccountUid) == 0 && fn();
  });
  acting.join();
  return ok;
}

void PlantedTree::ExpectOutsideUnchanged() const {
  struct stat st {};
  ASSERT_EQ(::lstat(canary_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, kCanaryMode);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(ReadFile(canary_), kCanaryContent);
  EXPECT_TRUE(std::filesystem::is_empty(outside_))
      << "something was written outside the panel's directory";
}

}  // namespace zelvora::testing
