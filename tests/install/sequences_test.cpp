#include "install/sequences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "install/host_config.h"
#include "install/profiles.h"
#include "install/repositories.h"
#include "settings/build_settings.h"
#include "support/recording_runner.h"

namespace zelvora::install {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What the steps of the tests below did, in order.
std::vector<std::string>& Ran() {
  static std::vector<std::string> ran;
  return ran;
}

Status First(NodeState& state) {
  Ran().emplace_back("first");
  state.auth.auth_id = "kept";
  return {};
}

Status Second(NodeState&) {
  Ran().emplace_back("second");
  return Fail(Error::FromErrno(ENOENT, "open", "/x"));
}

// Records the value the first step kept, so that a run shows it reached the step.
Status Third(NodeState& state) {
  Ran().emplace_back("third " + state.auth.auth_id);
  return {};
}

ErrorList NoRefusal(proc::Runner&, const ResumedChanges&) { return {}; }

std::string NoReport(const NodeState&) { return {}; }

TEST(RunSequenceTest, StopsAtTheFirstFailureAndWrapsItInThatStepsWords) {
  Ran().clear();
  const SequenceStep steps[] = {
      {"CreateDirectories", First, "Failed to do the first"},
      {"CreateVersionFiles", Second, "Failed to do the second"},
      {"DisableSelinux", Third, "Failed to do the third"},
  };
  testing::RecordingRunner runner;
  RunOptions options;
  const Status done = RunSequence({"InstallOnTest", NoRefusal, steps, NoReport}, runner, options);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Failed to do the second: open /x: no such file or directory");
  ASSERT_NE(done.error().cause(), nullptr) << "the step's error stays attached";
  EXPECT_EQ(done.error().FindErrno(), ENOENT);
  EXPECT_THAT(Ran(), ElementsAre("first", "second"));
  EXPECT_EQ(options.stopped_at, 1U);

  // Every step runs, in table order, each seeing what the steps before it kept.
  Ran().clear();
  const SequenceStep all_good[] = {{"CreateDirectories", First, "a"},
                                   {"DisableSelinux", Third, "b"}};
  RunOptions completed;
  EXPECT_TRUE(RunSequence({"InstallOnTest", NoRefusal, all_good, NoReport}, runner, completed));
  EXPECT_THAT(Ran(), ElementsAre("first", "third kept"));
  EXPECT_EQ(completed.stopped_at, std::nullopt);
}

TEST(RunSequenceTest, RefusedPreChecksEndTheRunBeforeAnyStepAsAValue) {
  Ran().clear();
  const SequenceStep steps[] = {{"CreateDirectories", First, "Failed to run"}};
  const Sequence sequence{"InstallOnTest",
                          [](proc::Runner&, const ResumedChanges&) {
                            return ErrorList{Error("CPU does not support virtualization")};
                          },
                          steps, [](const NodeState&) { return std::string(); }};
  testing::RecordingRunner runner;
  ::testing::internal::CaptureStdout();
  const Status done = RunSequence(sequence, runner);
  const std::string report = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Is(ErrorKind::kRefused));
  EXPECT_THAT(Ran(), ElementsAre());
  EXPECT_NE(report.find("CPU does not support virtualization"), std::string::npos) << report;
}

// The tables as the operators' documentation of the sequences gives them: the steps in order
// and the words of each failure. The end-to-end fault matrix is generated from these tables, so
// they are checked here against an independent list.
TEST(InstallationSequencesTest, TablesHoldTheirStepsAndMessages) {
  struct Row {
    std::string_view step;
    std::string_view failure;
  };
  const auto head = [](std::string_view system_repositories) {
    return std::vector<Row>{
        {"CreateDirectories", "Failed to create directories"},
        {"CreateVersionFiles", "Failed to write OS-version to file"},
        {"DisableSelinux", "Failed to disable Selinux"},
        {"AddLinuxUser", "Failed to create system user"},
        {system_repositories, "Failed to install repositories"},
        {"DnfEnableRepo powertools", "Failed to enable repository PowerTools"},
        {"DnfEnableRepo epel", "Failed to enable repository EPEL"},
        {"InstallDependenciesCentOs8", "Failed to install dependencies"},
    };
  };
  const std::vector<Row> centos_kvm = {
      {"InstallKVMRepositories", "failed to install KVM-repositories"},
      {"InstallKVMDependenciesCentOs8", "Failed to install KVM dependencies"},
  };
  const std::vector<Row> almalinux_kvm = {
      {"InstallKVMDependenciesAlmaLinux", "Failed to install KVM dependencies"},
      {"InstallLibguestfsAlmaLinux", "failed to install libguestfs"},
  };
  const std::vector<Row> tail = {
      {"InstallZelvoraYumRepos", "Failed to install Zelvora repositories"},
      {"DisableLibvirtNetworking", "Failed to disable Libvirt networking"},
      {"ConfigureFirewall", "Failed to configure firewall"},
      {"InstallSlaveStack", "Failed to install slave node stack"},
      {"ConfigureDHCPD", "Failed to configure DHCPD"},
      {"ConfigureNetworking", "Failed to configure networking"},
      {"InstallSlaveSoftware", "Failed to install slave node software"},
      {"PrepareAuthData", "Failed to prepare authentication data"},
  };
  const auto join = [](std::vector<Row> a, const std::vector<Row>& b, const std::vector<Row>& c) {
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
  };
  struct Expected {
    std::string_view name;
    std::string_view profile;
    std::vector<Row> rows;
  };
  // The management node: the marker after the version files, its own package
  // set and stack, and the database steps around the panel's software.
  const auto management = [&head](std::string_view system_repositories) {
    std::vector<Row> rows = head(system_repositories);
    rows.insert(rows.begin() + 2, {"CreateUseOpensslMarker",
                                   "Failed to create file /usr/local/zelvora/data/use_openssl"});
    const std::vector<Row> rest = {
        {"InstallMNDependenciesCentOs8", "Failed to install MN dependencies"},
        {"InstallZelvoraYumRepos", "Failed to install Zelvora repositories"},
        {"ConfigureFirewall", "Failed to configure firewall"},
        {"InstallMNStack", "Failed to install slave node stack"},
        {"DbInstallEngine", "Failed to install database engine"},
        {"DbConfigure", "Failed to configure database engine"},
        {"DbApplyInitialSchema", "Failed to apply post-installation changes to DB"},
        {"InstallMNSoftware", "Failed to install management node software"},
        {"DbPostInstallationChanges", "Failed to apply post-installation changes to DB"},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
  };
  const Expected expected[] = {
      {"InstallOnCentOs8KVM", "centos-8-sn-kvm",
       join(head("InstallSystemRepositoriesCentOs8"), centos_kvm, tail)},
      {"InstallOnCentOsStream8MN", "centos-stream-8-mn",
       management("InstallSystemRepositoriesCentOsStream8")},
      {"InstallOnCentOsStream8KVM", "centos-stream-8-sn-kvm",
       join(head("InstallSystemRepositoriesCentOsStream8"), centos_kvm, tail)},
      {"InstallOnAlmaLinux8KVM", "almalinux-8-sn-kvm",
       join(head("InstallSystemRepositoriesAlmaLinux8"), almalinux_kvm, tail)},
      {"InstallOnAlmaLinux8MN", "almalinux-8-mn",
       management("InstallSystemRepositoriesAlmaLinux8")},
  };
  const std::vector<OsProfile>& profiles = SupportedOsProfiles();
  ASSERT_EQ(profiles.size(), std::size(expected));
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const Sequence& sequence = profiles[i].sequence;
    EXPECT_EQ(sequence.name, expected[i].name);
    EXPECT_EQ(profiles[i].profile_tech_name, expected[i].profile);
    ErrorList (*const mn_checks)(proc::Runner&, const ResumedChanges&) = PreChecksMN;
    ErrorList (*const kvm_checks)(proc::Runner&, const ResumedChanges&) = PreChecksKVM;
    EXPECT_EQ(sequence.pre_checks, expected[i].profile.ends_with("-mn") ? mn_checks : kvm_checks);
    std::vector<std::string> rows, wanted;
    for (const SequenceStep& step : sequence.steps) {
      rows.push_back(std::string(step.name) + " -> " + std::string(step.failure));
    }
    for (const Row& row : expected[i].rows) {
      wanted.push_back(std::string(row.step) + " -> " + std::string(row.failure));
    }
    EXPECT_THAT(rows, ElementsAreArray(wanted));
  }
}

// Where a resumed installation goes on when a run stopped in each row of every
// table, and which rows get back the value they kept when a resumed run skips
// them as done, against an independent list: the database steps from the
// engine to the post-installation changes restart from the engine, which moves
// the half-provisioned data directory aside (the root password DbConfigure sets
// cannot be set twice); every other step restarts from itself.
TEST(InstallationSequencesTest, EveryRowRestartsWhereItsGroupBeginsAndRecoversWhatItKeeps) {
  const std::map<std::string_view, std::string_view> restarts_from = {
      {"DbConfigure", "DbInstallEngine"},
      {"DbApplyInitialSchema", "DbInstallEngine"},
      {"InstallMNSoftware", "DbInstallEngine"},
      {"DbPostInstallationChanges", "DbInstallEngine"},
  };
  // The step, and the value the report needs from it.
  const std::map<std::string_view, std::string_view> recovers = {
      {"PrepareAuthData", "the compute node's identifier and key"},
      {"DbPostInstallationChanges", "the management node's address"},
  };
  for (const OsProfile& profile : SupportedOsProfiles()) {
    const std::span<const SequenceStep> steps = profile.sequence.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string_view name = steps[i].name;
      SCOPED_TRACE(std::string(profile.sequence.name) + " stopped in " + std::string(name));
      JournalRecord record;
      for (std::size_t done = 0; done < i; ++done) {
        record.started_steps.insert(std::string(steps[done].name));
        record.done_steps.insert(std::string(steps[done].name));
      }
      record.started_steps.insert(std::string(name));
      const auto restart = restarts_from.find(name);
      const std::string_view expected = restart == restarts_from.end() ? name : restart->second;
      const std::size_t at = ResumePoint(steps, record);
      ASSERT_LT(at, steps.size());
      EXPECT_EQ(steps[at].name, expected);
      EXPECT_EQ(steps[i].recover != nullptr, recovers.contains(name))
          << (recovers.contains(name) ? recovers.at(name) : "nothing to get back");
    }
  }
}

// A step is found by its name alone (the journal's key): within a table each
// name stands once, and a row's group names the row itself or one before it
// whose group runs on up to the row.
TEST(InstallationSequencesTest, NamesAreUniqueAndGroupsNameAnEarlierRowOfTheirRun) {
  for (const OsProfile& profile : SupportedOsProfiles()) {
    const std::span<const SequenceStep> steps = profile.sequence.steps;
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(std::string(profile.sequence.name) + ": " + std::string(steps[i].name));
      EXPECT_FALSE(steps[i].name.empty());
      EXPECT_TRUE(names.insert(steps[i].name).second) << "named twice";
      if (steps[i].group == steps[i].name) continue;
      std::size_t first = i;
      while (first > 0 && steps[first].name != steps[i].group) {
        EXPECT_EQ(steps[first].group, steps[i].group)
            << "the group is broken at " << steps[first].name;
        --first;
      }
      EXPECT_EQ(steps[first].name, steps[i].group) << "no earlier row has the group's name";
    }
  }
}

// The line the README and the manual page show after a stopped run is one the
// installer prints: its step stands at that place in some profile's table.
TEST(InstallationSequencesTest, DocumentedStopHintIsOneTheTablesGive) {
  constexpr std::string_view kHint = "Installation stopped at step ";
  for (const std::string_view document : {"README.md", "docs/zelvora-installer.8"}) {
    SCOPED_TRACE(document);
    std::ifstream in(std::string(ZELVORA_TEST_SOURCE_DIR) + "/../" + std::string(document));
    ASSERT_TRUE(in) << "cannot read it";
    std::size_t found = 0;
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find(kHint);
      if (at == std::string::npos) continue;
      ++found;
      line.erase(0, at);
      for (std::size_t dash = line.find("\\-"); dash != std::string::npos;
           dash = line.find("\\-", dash)) {
        line.erase(dash, 1);  // the manual page's escaped hyphen
      }
      bool printed = false;
      for (const OsProfile& profile : SupportedOsProfiles()) {
        const std::span<const SequenceStep> steps = profile.sequence.steps;
        for (std::size_t i = 0; i < steps.size(); ++i) {
          printed = printed || StoppedHint(steps, i) == line + "\n";
        }
      }
      EXPECT_TRUE(printed) << "no profile's run prints: " << line;
    }
    EXPECT_GT(found, 0U) << "it shows no stopped run";
  }
}

TEST(FixedFileTextsTest, AreWrittenLineByLine) {
  const std::string base(settings::kLibguestfsBaseUrl);
  const std::string key(settings::kLibguestfsGpgKeyUrl);
  EXPECT_EQ(kLibguestfsRepoFileLines,
            "[libguestfs-brumo]\nname=Libguestfs-Brumo\nbaseurl=" + base +
                "/centos/$releasever/$basearch\nenabled=1\ngpgcheck=1\ngpgkey=" + key +
                "\n\n[libguestfs-brumo-noarch]\nname=Libguestfs-Brumo-noarch\nbaseurl=" + base +
                "/centos/$releasever/noarch\nenabled=1\ngpgcheck=1\ngpgkey=" + key);
  EXPECT_EQ(kDhcpdInitialConfigLines,
            "subnet 0.0.0.0 netmask 0.0.0.0 {\n\tauthoritative;\n\tdefault-lease-time 21600000;\n"
            "\tmax-lease-time 432000000;\n}\nddns-update-style interim;");
}

}  // namespace
}  // namespace zelvora::install
