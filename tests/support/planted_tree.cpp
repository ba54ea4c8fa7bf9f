#include "support/planted_tree.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace zelvora::testing {
namespace {

constexpr std::string_view kCanaryContent = "canary: root's own file\n";
constexpr mode_t kCanaryMode = 0600;

}  // namespace

PlantedTree::PlantedTree() {
  ::chmod(root_.path().c_str(), 0755);
  const std::string panel = Panel();
  ::mkdir(panel.c_str(), 0755);
  EXPECT_EQ(::chown(panel.c_str(), kAccountUid, kAccountGid), 0);
  canary_ = root_.WriteFile("canary", kCanaryContent);
  ::chmod(canary_.c_str(), kCanaryMode);
  outside_ = root_.Join("outside");
  ::mkdir(outside_.c_str(), 0755);
}

std::string PlantedTree::Panel(std::string_view rel) const {
  return rel.empty() ? root_.Join("panel") : root_.Join("panel/" + std::string(rel));
}

bool PlantedTree::AsAccount(const std::function<bool()>& fn) const {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool ok = ::setgroups(0, nullptr) == 0 &&
                    ::setresgid(kAccountGid, kAccountGid, kAccountGid) == 0 &&
                    ::setresuid(kAccountUid, kAccountUid, kAccountUid) == 0 && fn();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void PlantedTree::ExpectOutsideUnchanged() const {
  struct stat st {};
  ASSERT_EQ(::lstat(canary_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, kCanaryMode);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(ReadFile(canary_), kCanaryContent);
  EXPECT_TRUE(std::filesystem::is_empty(outside_)) << "something was written outside panel/";
}

}  // namespace zelvora::testing
