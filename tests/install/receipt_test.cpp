// The receipt of an installation: taken when a sequence completes, equal
// whether the installation ran through or was resumed, kept as root's own
// file, and refused when it is not what the installer wrote.
#include "install/receipt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fs/files.h"
#include "install/host_tree.h"
#include "install/sequences.h"
#include "proc/interrupt.h"
#include "support/scripted_host.h"
#include "support/temp_dir.h"

namespace zelvora::install {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The steps are plain function pointers and can capture nothing, so the switch that makes one fail
// is shared through this static. It outlives a test, which is why the fixture clears it on both
// sides.
bool& FailSecond() {
  static bool fail = false;
  return fail;
}

Status WriteFirst(NodeState& state) {
  return fs::WriteFile(state.Path("/etc/first.conf"), "first\n", 0644);
}
Status WriteSecret(NodeState& state) {
  // Refuses before writing, so a stopped run leaves the first file and the account in place but no
  // secret file.
  if (FailSecond()) return Fail("refused");
  // A new secret on every run: the receipt keeps the digest of the one in place at the end.
  return fs::WriteFile(state.Path("/etc/secret.conf"), "key=42\n", 0600);
}
// Writes the account's line straight into the tree instead of running a command, which lets a test
// expect that the host received no lines at all.
Status MakeAccount(NodeState& state) {
  return fs::WriteFile(state.Path("/etc/passwd"),
                       "zelvora:x:990:990::/usr/local/zelvora:/sbin/nologin\n", 0644);
}

constexpr SetUpFile kFirstFiles[] = {{"/etc/first.conf"}};
constexpr SetUpFile kSecretFiles[] = {{"/etc/secret.conf", FileContent::kSecret}};
// The receipt's items follow this order: first file, account, secret file. The step that can be
// made to fail comes last, so a stopped run has two finished steps for the resumed one to build
// on.
constexpr SequenceStep kSteps[] = {
    {.name = "CreateDirectories",
     .run = WriteFirst,
     .failure = "Failed A",
     .sets_up = {.files = kFirstFiles}},
    {.name = "AddLinuxUser",
     .run = MakeAccount,
     .failure = "Failed B",
     .sets_up = {.panel_account = true}},
    {.name = "PrepareAuthData",
     .run = WriteSecret,
     .failure = "Failed C",
     .sets_up = {.files = kSecretFiles}},
};
// The checks return an empty list, so the sequence goes on to its steps whatever the state of the
// test host.
constexpr Sequence kSequence = {"InstallOnTest",
                                [](proc::Runner&, const ResumedChanges&) { return ErrorList{}; },
                                kSteps, [](const NodeState&) { return std::string("done\n"); }};

// One installation with its own tree, state directory and scripted host, so that two can run side
// by side in a test and be compared.
struct Installation {
  Installation() { tree.Dir("/etc"); }

  testing::HostTree tree;
  testing::TempDir state_dir;
  testing::ScriptedHost host;
  // Built from tree and state_dir, which therefore have to be declared above it: members are
  // initialized in the order of declaration.
  RunOptions options{.journal_path = state_dir.Join("state/journal"),
                     .version = "1.2.3",
                     .profile = "InstallOnTest",
                     .report_path = "",
                     .receipt_path = state_dir.Join("state/receipt.json"),
                     .root = tree.root(),
                     .resumed = std::nullopt,
                     .stopped_at = std::nullopt};

  // Without an argument this is a fresh run; with the record read from the journal, it resumes the
  // run that stopped.
  Status Go(std::optional<JournalRecord> resumed = std::nullopt) {
    options.resumed = std::move(resumed);
    return RunSequence(kSequence, host, options);
  }
  Receipt Read() {
    auto read = ReadReceipt(options.receipt_path);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the caller gets an empty receipt and carries on.
    EXPECT_TRUE(read) << read.error().message();
    return read ? *read : Receipt{};
  }
};

class ReceiptRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Also cleared here, not just in TearDown, so a run starts from a known state whatever ran
    // before it in the process.
    FailSecond() = false;
    proc::interrupt_internal::Reset();
  }
  void TearDown() override { FailSecond() = false; }
};

TEST_F(ReceiptRunTest, ACompletedRunKeepsItsReceiptAsRootsOwnFile) {
  Installation run;
  ASSERT_TRUE(run.Go());
  const Receipt receipt = run.Read();
  EXPECT_EQ(receipt.profile, "InstallOnTest");
  EXPECT_EQ(receipt.installer_version, "1.2.3");
  ASSERT_EQ(receipt.items.size(), 3u);
  EXPECT_EQ(receipt.items[0].What(), "file /etc/first.conf");
  EXPECT_EQ(receipt.items[1].What(), "account zelvora");
  EXPECT_EQ(receipt.items[2].What(), "file /etc/secret.conf");
  EXPECT_EQ(receipt.items[2].content, FileContent::kSecret);
  const std::string text = testing::ReadFile(run.options.receipt_path);
  // The secret's content, as WriteSecret puts it on disk, must not show up in the receipt's text.
  EXPECT_THAT(text, Not(HasSubstr("key=42")));
  struct stat st {};
  ASSERT_EQ(::stat(run.options.receipt_path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the set-id and sticky bits along with the
  // permissions, so an extra special bit would fail the check too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Compared with the effective user, so the check also holds when the tests do not run as root.
  EXPECT_EQ(st.st_uid, ::geteuid());
  // The host was only asked, never changed, for the receipt.
  EXPECT_TRUE(run.host.lines.empty());
}

// The two installations live in different temporary trees, so equal receipts also mean that the
// tree's own location does not get into them.
TEST_F(ReceiptRunTest, AResumedInstallationsReceiptEqualsAnUninterruptedOnes) {
  Installation through;
  ASSERT_TRUE(through.Go());

  Installation stopped;
  FailSecond() = true;
  ASSERT_FALSE(stopped.Go());
  // A run that stopped leaves a journal but no receipt, since the receipt is taken on completion.
  EXPECT_FALSE(std::filesystem::exists(stopped.options.receipt_path));
  FailSecond() = false;
  auto record = ReadJournal(stopped.options.journal_path);
  // Two layers are checked before the double dereference below: that the journal could be read,
  // and that it held a record.
  ASSERT_TRUE(record && record->has_value());
  ASSERT_TRUE(stopped.Go(**record));

  EXPECT_EQ(stopped.Read(), through.Read());
}

TEST(Receipt, TextReadsBackAsTheSameReceipt) {
  const Receipt receipt{.profile = "InstallOnAlmaLinux8MN",
                        .installer_version = "2.0.0",
                        .items = {{.kind = ItemKind::kFile,
                                   .name = "/etc/dhcpd.conf",
                                   .content = FileContent::kPanels,
                                   .facts = {{"mode", "0666"}, {"owner", "zelvora"}}},
                                  {.kind = ItemKind::kService,
                                   .name = "crond",
                                   .facts = {{"enabled", "yes"}, {"active", "yes"}}},
                                  {.kind = ItemKind::kKernelParameter,
                                   .name = "net.ipv4.ip_forward",
                                   .facts = {{"value", "1"}}}}};
  // The sample has three kinds of item, with and without a content class and with one or two
  // facts, so a field lost in writing or parsing shows up in the comparison.
  auto back = ParseReceipt(ReceiptText(receipt), "receipt.json");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, receipt);
}

// What stands at the receipt's path, made by the case, and the refusal's words.
struct Refusal {
  const char* name;
  // Called with a path where nothing stands yet; a valid receipt is already at the same path with
  // .good added, for the case to copy, link or cut.
  void (*make)(const std::string& path);
  const char* message;  // after the path
};

// Where a case starts from the good receipt, a single thing is wrong with the result. The copy has
// valid content but another owner, and giving a file away with chown needs root privileges. The
// hard link has valid content but a link count of 2, because both names share one file.
const Refusal kRefusals[] = {
    {"a symbolic link",
     [](const std::string& path) { std::filesystem::create_symlink("/etc/passwd", path); },
     " is a symbolic link, not a regular file"},
    {"another account's file",
     [](const std::string& path) {
       std::filesystem::copy_file(path + ".good", path);
       ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
     },
     " is owned by uid 65534, not root"},
    {"a second name of another file",
     [](const std::string& path) { std::filesystem::create_hard_link(path + ".good", path); },
     " has 2 hard links, not 1"},
    {"torn",
     [](const std::string& path) {
       // Half of a valid text keeps a regular file with mode 0600 and one link, so the refusal has
       // to come from parsing.
       const std::string good = testing::ReadFile(path + ".good");
       ASSERT_EQ(fs::WriteFile(path, good.substr(0, good.size() / 2), 0600).has_value(), true);
     },
     " is not a receipt: "},
    {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); },
     " is a directory, not a regular file"},
};

TEST(Receipt, WhatIsNotTheInstallersOwnReceiptIsRefused) {
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.name);
    testing::TempDir dir;
    const std::string path = dir.Join("state/receipt.json");
    // Has to come before make, as several cases work from this file.
    ASSERT_TRUE(KeepReceipt(path + ".good", Receipt{.profile = "InstallOnTest",
                                                    .installer_version = "1",
                                                    .items = {{.name = "/etc/a"}}}));
    refusal.make(path);
    auto read = ReadReceipt(path);
    ASSERT_FALSE(read);
    // A prefix match, because the torn case goes on with the parser's own words after the colon.
    EXPECT_THAT(read.error().message(), ::testing::StartsWith(path + refusal.message));
  }
}

TEST(Receipt, NoneIsNotExist) {
  testing::TempDir dir;
  auto read = ReadReceipt(dir.Join("state/receipt.json"));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrorKind::kNotExist));
  // A receipt under another name in the same directory must not change the answer.
  ASSERT_TRUE(KeepReceipt(dir.Join("state/other"), Receipt{}));
  read = ReadReceipt(dir.Join("state/receipt.json"));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrorKind::kNotExist));
}

// The compute node's rows name what its steps set up; a pattern is no package.
TEST(Receipt, AKvmNodesReceiptNamesWhatItsStepsSetUp) {
  testing::HostTree tree;
  tree.Write("/etc/passwd", "zelvora:x:990:990::/usr/local/zelvora:/sbin/nologin\n");
  tree.Write("/etc/selinux/config", "SELINUX=disabled\n");
  tree.Write("/etc/dhcpd.conf", "subnet {}\n");
  tree.Dir("/etc/dhcp");
  // The target is written as the host itself would see it, without the tree's root, so following
  // the link from here would lead out of the tree.
  std::filesystem::create_symlink("/etc/dhcpd.conf", tree.Path("/etc/dhcp/dhcpd.conf"));
  tree.Write("/usr/local/zelvora/data/zelvora.conf", "pair\n");
  testing::ScriptedHost host;
  host.packages = {{"libvirt", "8.0.0", "10.el8", "x86_64"},
                   {"libguestfs", "1.44.0", "9.el8", "x86_64"}};
  // The one service given a state, yet crond, firewalld and dhcpd are expected below as well:
  // services are named whether or not they run, whereas a package has to be installed.
  host.services["libvirtd"] = {.enabled = true, .active = true};
  host.sysctl["net.ipv4.ip_forward"] = "1";
  NodeState state = tree.State(host);
  // Takes the receipt from the real sequence's steps without running them; the tree and host above
  // stand for what they leave behind.
  auto receipt = TakeReceipt(kAlmaLinux8KvmSequence.steps, state, "InstallOnAlmaLinux8KVM", "1");
  ASSERT_TRUE(receipt) << receipt.error().message();
  std::vector<std::string> whats;
  for (const ReceiptItem& item : receipt->items) whats.push_back(item.What());
  for (const char* what :
       {"account zelvora", "SELinux mode /etc/selinux/config", "package libvirt",
        "service libvirtd", "service crond", "service firewalld", "service dhcpd",
        "kernel parameter net.ipv4.ip_forward", "file /etc/dhcpd.conf", "file /etc/dhcp/dhcpd.conf",
        "file /usr/local/zelvora/data/zelvora.conf", "file /etc/selinux/config"}) {
    EXPECT_THAT(whats, Contains(what));
  }
  // Not installed at the end, or no package name at all: left out.
  EXPECT_THAT(whats, Not(Contains("package libguestfs-*")));
  // A step names this package, but host.packages does not list it, so it must not appear.
  EXPECT_THAT(whats, Not(Contains("package qemu-kvm")));
  EXPECT_THAT(whats, Not(Contains("file /etc/my.cnf")));
  // Taking a receipt may only query the host: the accepted prefixes list packages, ask for a
  // service's state and read a kernel parameter.
  for (const std::string& line : host.lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.starts_with("rpm -qa ") || line.starts_with("systemctl is-") ||
                line.starts_with("sysctl -n "));
  }
}

}  // namespace
}  // namespace zelvora::install
