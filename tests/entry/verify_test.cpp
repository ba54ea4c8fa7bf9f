// -verify from the entry: the receipt found, refused or missing, the run lock,
// the host's profile, and the exit statuses.
#include "entry/verify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "entry/run_lock.h"
#include "install/receipt.h"
#include "support/scripted_host.h"
#include "support/temp_dir.h"

namespace zelvora::entry {
namespace {

using ::testing::HasSubstr;

// Gives each test a small root with one file, an os-release and a scripted host with one service.
// A test calls Keep to record that state as the receipt, changes something, and then calls Verify
// to compare the two. What is changed before Keep becomes the expected state, so the order
// matters.
class VerifyTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Join("root/etc"));
    dir_.WriteFile("root/etc/my.cnf", "[mysqld]\n");
    // This host fits the almalinux-8 profiles the tests keep, and not the centos-stream-8 one.
    OsRelease("AlmaLinux", "8.9");
    host_.services["crond"] = {.enabled = true, .active = true};
  }

  void OsRelease(std::string_view name, std::string_view version) {
    dir_.WriteFile("os-release", fmt::format("NAME=\"{}\"\nVERSION_ID=\"{}\"\n", name, version));
  }

  // The receipt of profile, taken from the tree as it is now.
  void Keep(std::string_view profile) {
    install::Receipt receipt{.profile = std::string(profile), .installer_version = "1.2.3"};
    install::NodeState state{.runner = host_, .root = places_.root};
    install::HostFacts facts(state);
    for (const auto& [kind, name] : {std::pair{install::ItemKind::kFile, "/etc/my.cnf"},
                                     std::pair{install::ItemKind::kService, "crond"}}) {
      auto read = facts.Read(kind, name, install::FileContent::kHashed);
      // Fails both when the read fails and when it finds no such item. The assertion returns from
      // Keep alone; the calling test goes on.
      ASSERT_TRUE(read && *read);
      receipt.items.push_back({.kind = kind, .name = name, .facts = **read});
    }
    ASSERT_TRUE(install::KeepReceipt(places_.receipt, receipt));
    // Drops what reading the facts left in the host's lines, so that a later look at them sees
    // just what Verify adds.
    host_.lines.clear();
  }

  VerifyOutcome Verify() { return CheckAgainstReceipt(host_, places_); }

  testing::TempDir dir_;
  testing::ScriptedHost host_;
  // Lives in the fixture so that a lock taken inside a case's function is still held when Verify
  // runs.
  std::optional<RunLock> held_;  // an installation's lock
  // The initialisers call dir_.Join, so this member has to stay declared after dir_.
  VerifyPlaces places_{.receipt = dir_.Join("state/receipt.json"),
                       .root = dir_.Join("root"),
                       .os_release = dir_.Join("os-release"),
                       .run_lock = dir_.Join("run.lock")};
};

TEST_F(VerifyTest, AMatchingNodeEndsWithTheSummaryAndStatusZero) {
  Keep("almalinux-8-sn-kvm");
  const VerifyOutcome outcome = Verify();
  EXPECT_EQ(outcome.out,
            "Checked 2 items of profile almalinux-8-sn-kvm: 0 changed, 0 missing, 0 unchecked\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.exit_status, kVerifyMatches);
}

TEST_F(VerifyTest, ADriftedNodeHasItsLinesThenTheSummaryAndStatusOne) {
  Keep("almalinux-8-mn");
  ASSERT_EQ(::chmod(dir_.Join("root/etc/my.cnf").c_str(), 0600), 0);
  host_.services["crond"].enabled = false;
  const VerifyOutcome outcome = Verify();
  EXPECT_EQ(outcome.out,
            "CHANGED file /etc/my.cnf: mode expected 0644, found 0600\n"
            "CHANGED service crond: enabled expected yes, found no\n"
            "Checked 2 items of profile almalinux-8-mn: 2 changed, 0 missing, 0 unchecked\n");
  EXPECT_EQ(outcome.exit_status, kVerifyDrifted);
}

TEST_F(VerifyTest, NothingIsCheckedWithoutTheInstallersOwnReceipt) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and reach the fixture through their
    // argument.
    void (*make)(VerifyTest& test);
    std::string err;  // the line's text after "Cannot verify the node: "; {} the receipt's path
    int status;
  };
  // The case that takes the run lock stands last: held_ is not reset between cases, so a case
  // after it would also find an installation running.
  const Case cases[] = {
      {"none", [](VerifyTest&) {},
       "there is no receipt at {}; an installation writes it when it completes", kVerifyNoReceipt},
      {"a link",
       [](VerifyTest& t) {
         t.Keep("almalinux-8-mn");
         // The link leads to a receipt that was properly kept, so the refusal can only be due to
         // the link itself.
         std::filesystem::rename(t.places_.receipt, t.places_.receipt + ".old");
         std::filesystem::create_symlink(t.places_.receipt + ".old", t.places_.receipt);
       },
       "{} is a symbolic link, not a regular file", kVerifyNoReceipt},
      {"another account's",
       [](VerifyTest& t) {
         t.Keep("almalinux-8-mn");
         // Giving the file to another uid needs root, so this case fails here when the tests run
         // without it.
         ASSERT_EQ(::chown(t.places_.receipt.c_str(), 1000, 1000), 0);
       },
       "{} is owned by uid 1000, not root", kVerifyNoReceipt},
      {"another profile's", [](VerifyTest& t) { t.Keep("centos-stream-8-mn"); },
       "the receipt is of profile centos-stream-8-mn, which does not fit this host (AlmaLinux 8.9)",
       kVerifyNoReceipt},
      {"while an installation runs",
       [](VerifyTest& t) {
         t.Keep("almalinux-8-mn");
         auto lock = TakeRunLock(t.places_.run_lock);
         ASSERT_TRUE(lock);
         t.held_.emplace(std::move(*lock));
       },
       "an installation is running; verify once it has ended", kVerifyRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the tree and host are set up again and the state directory
    // is removed; otherwise a receipt or link from the case before would still be there.
    VerifyTest::SetUp();
    std::filesystem::remove_all(dir_.Join("state"));
    c.make(*this);
    const VerifyOutcome outcome = Verify();
    // The pattern is known only at run time, hence fmt::runtime. A text without {} leaves the path
    // argument unused, which fmt allows.
    EXPECT_EQ(outcome.err, "Cannot verify the node: " +
                               fmt::format(fmt::runtime(c.err), places_.receipt) + "\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.exit_status, c.status);
    // A refusal comes before the host is asked anything.
    EXPECT_THAT(host_.lines, ::testing::IsEmpty());
  }
}

TEST_F(VerifyTest, ATornReceiptIsRefused) {
  Keep("almalinux-8-mn");
  const std::string text = testing::ReadFile(places_.receipt);
  std::filesystem::remove(places_.receipt);
  // Cutting the last 20 bytes takes the end of the JSON with it, as a write that stopped halfway
  // would.
  dir_.WriteFile("state/receipt.json", text.substr(0, text.size() - 20));
  ASSERT_EQ(::chmod(places_.receipt.c_str(), 0600), 0);
  const VerifyOutcome outcome = Verify();
  // Compares just the start: what follows the colon is the detail of the failed parse and is left
  // open.
  EXPECT_THAT(outcome.err, ::testing::StartsWith("Cannot verify the node: " + places_.receipt +
                                                 " is not a receipt: "));
  EXPECT_EQ(outcome.exit_status, kVerifyNoReceipt);
}

}  // namespace
}  // namespace zelvora::entry
