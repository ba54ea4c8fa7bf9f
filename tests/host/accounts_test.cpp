/*
 * Checks account lookup and creation against passwd and group files written below a temporary
 * root, so the machine's own accounts play no part. The lookups are compared as text, with success
 * and error in the same column of a table. For creation, a runner swaps the user adder for a stub
 * script, and the stub's recorded calls or its failure show what AddLinuxUser ran.
 */
#include "host/accounts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/stub_programs.h"

namespace zelvora::host {
namespace {

// Runs the stand-in programs for real, the user adder's path leading to its stand-in.
class StubAddUserRunner final : public proc::Runner {
 public:
  explicit StubAddUserRunner(std::string stub) : stub_(std::move(stub)) {}

 private:
  proc::RunResult Execute(const proc::Command& command, const proc::RunPolicy& policy) override {
    proc::Command run = command;
    // Only the program path is replaced; the arguments and policy go through unchanged, so the
    // stub sees what the real adder would. A command for another program would run as it is.
    if (run.program == kAddUserProgram) run.program = stub_;
    return host_.Run(run, policy);
  }

  std::string stub_;
  proc::HostRunner host_;
};

using Calls = std::vector<std::string>;

// Mixes good entries with ones the lookup must pass over or reject. The name zelvora appears twice
// and the first entry counts, giving 993:990 and not 1000:1000. The noshell line has six fields
// and is still accepted, while short has three and is not. The last line has no newline at its end
// and must be found all the same.
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "# zelvora:x:1:1:commented:/:/bin/sh\n"
    "\n"
    "short:x:5\n"
    "+nis::7:7:::\n"
    "zelvora:x:993:990::/usr/local/zelvora:/sbin/nologin\n"
    "zelvora:x:1000:1000::/dup:/bin/sh\n"
    "badgid:x:12:abc::/:/bin/sh\n"
    "baduid:x:-:12::/:/bin/sh\n"
    "huge:x:99999999999:1::/:/bin/sh\n"
    "noshell:x:20:21::/home/noshell\n"
    "last:x:30:31::/:/bin/sh";

TEST(AccountsTest, GetUsersUidGidReadsThePasswdFile) {
  testing::TempDir root;
  std::filesystem::create_directory(root.Join("etc"));
  root.WriteFile("etc/passwd", kPasswd);
  struct Case {
    const char* user;
    std::string result;
  };
  // A bad number matters only for the user asked for: "last" is found although badgid, baduid and
  // huge stand before it. Text that is no number and a number too large give different errors.
  const Case cases[] = {
      {"root", "0:0"},
      {"zelvora", "993:990"},
      {"noshell", "20:21"},
      {"last", "30:31"},
      {"short", "user: unknown user short"},
      {"+nis", "user: unknown user +nis"},
      {"nobody-here", "user: unknown user nobody-here"},
      {"badgid", "strconv.Atoi: parsing \"abc\": invalid syntax"},
      {"baduid", "strconv.Atoi: parsing \"-\": invalid syntax"},
      {"huge", "strconv.Atoi: parsing \"99999999999\": value out of range"},
      {"", "user: unknown user "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    auto ids = GetUsersUidGid(c.user, root.path());
    EXPECT_EQ(
        ids ? std::to_string(ids->uid) + ":" + std::to_string(ids->gid) : ids.error().message(),
        c.result);
  }
  auto missing = GetUsersUidGid("root", root.Join("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "open " + root.Join("none/etc/passwd") + ": no such file or directory");
}

// A program runs as the account with its supplementary groups: the primary
// one first, then each group that lists the account, once.
TEST(AccountsTest, LookUpAccountReadsThePasswdAndGroupFiles) {
  testing::TempDir root;
  std::filesystem::create_directory(root.Join("etc"));
  root.WriteFile("etc/passwd", kPasswd);
  // For zelvora the result is 990 10 36: 990 comes from passwd, wheel adds 10 and kvm adds 36. The
  // group "again" repeats 990 and is dropped, nogid has no number to add, the commented line is
  // ignored, and prefix lists only names that contain zelvora, which is not a match.
  root.WriteFile("etc/group",
                 "root:x:0:\n"
                 "# libvirt:x:5:zelvora\n"
                 "zelvora:x:990:\n"
                 "wheel:x:10:admin,zelvora\n"
                 "again:x:990:zelvora\n"
                 "nogid:x::zelvora\n"
                 "short:x:11\n"
                 "prefix:x:12:zelvora2,xzelvora\n"
                 "kvm:x:36:qemu,zelvora");
  struct Case {
    const char* user;
    std::string account;  // name uid gid [groups] home shell, or the error
  };
  // The noshell result ends in a space because its shell is empty.
  const Case cases[] = {
      {"zelvora", "zelvora 993 990 [990 10 36] /usr/local/zelvora /sbin/nologin"},
      {"root", "root 0 0 [0] /root /bin/bash"},
      {"noshell", "noshell 20 21 [21] /home/noshell "},
      {"nobody-here", "user: unknown user nobody-here"},
      {"badgid", "strconv.Atoi: parsing \"abc\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    auto account = LookUpAccount(c.user, root.path());
    EXPECT_EQ(account
                  ? fmt::format("{} {} {} [{}] {} {}", account->name, account->uid, account->gid,
                                fmt::join(account->groups, " "), account->home, account->shell)
                  : account.error().message(),
              c.account);
  }
  // Without the group file the lookup fails, though the passwd entry is there; it does not fall
  // back to the primary group alone.
  std::filesystem::remove(root.Join("etc/group"));
  auto no_groups = LookUpAccount("zelvora", root.path());
  ASSERT_FALSE(no_groups.has_value());
  EXPECT_EQ(no_groups.error().message(),
            "open " + root.Join("etc/group") + ": no such file or directory");
}

TEST(AccountsTest, AddLinuxUserOnlyWhenMissing) {
  testing::StubPrograms stubs;
  StubAddUserRunner runner(stubs.Add("adduser"));
  testing::TempDir root;
  std::filesystem::create_directory(root.Join("etc"));
  root.WriteFile("etc/passwd", kPasswd);
  ASSERT_TRUE(AddLinuxUser(runner, "zelvora", "/usr/local/zelvora", "/sbin/nologin", root.path()));
  // No recorded call means the existing account was left alone. It also means the list checked
  // below can hold only the call for newuser.
  EXPECT_TRUE(stubs.Calls().empty());

  ASSERT_TRUE(AddLinuxUser(runner, "newuser", "/usr/local/zelvora", "/sbin/nologin", root.path()));
  EXPECT_EQ(stubs.Calls(), Calls{"adduser -d /usr/local/zelvora -s /sbin/nologin newuser"});
}

TEST(AccountsTest, AddLinuxUserFailureIsTheRunnersError) {
  testing::StubPrograms stubs;
  const std::string adduser = stubs.Add("adduser", "echo 'exists' >&2; exit 9");
  StubAddUserRunner runner(adduser);
  // This test writes no passwd file under the root it passes, and the adder runs all the same, so
  // a failed lookup does not stop the creation. The error names the stub's path because the runner
  // put it in before the command ran.
  auto added = AddLinuxUser(runner, "u", "/h", "/s", stubs.dir().Join("no-root"));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message(), "failed \"" + adduser +
                                         " -d /h -s /s u\" with stdErr: \"exists\\n\", stdOut: "
                                         "\"\", exitStatus: exit status 9");
}

}  // namespace
}  // namespace zelvora::host
