// Installations with the real package manager: the build machine's dnf and rpm on
// simulated hosts whose package database, repositories (with the virt module's
// metadata) and packages are real ones built for the test. Each of the five profiles
// installs its node completely; a package missing from the repositories fails its step
// with dnf's own words; a package that the installer excluded from appstream comes from
// elsewhere or not at all; a management node whose server package is in is refused;
// each step of a compute node run again changes nothing.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "e2e_test.h"
#include "install/profiles.h"
#include "install/sequences.h"
#include "support/node_snapshot.h"
#include "support/node_steps.h"
#include "support/step_rerun.h"
#include "support/stop_points.h"
#include "support/terminal_session.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

// Every profile's name, in the table's order.
std::vector<std::string> ProfileNames() {
  std::vector<std::string> names;
  for (const install::OsProfile& row : install::SupportedOsProfiles()) {
    names.push_back(row.profile_tech_name);
  }
  return names;
}

// The calls of the stand-in programs: every host program but dnf and rpm.
std::vector<std::string> WithoutPackageManager(const std::vector<std::string>& calls) {
  std::vector<std::string> kept;
  for (const std::string& call : calls) {
    if (!call.starts_with("dnf ") && !call.starts_with("rpm ")) kept.push_back(call);
  }
  return kept;
}

// NAME VERSION-RELEASE of each installed package asked for, or rpm's complaint.
std::string Installed(SimHost& host, const std::vector<std::string>& names) {
  std::vector<std::string> argv = {"rpm", "-q", "--qf", "%{NAME} %{VERSION}-%{RELEASE}\\n"};
  argv.insert(argv.end(), names.begin(), names.end());
  return host.Run(argv).out;
}

class RealDnfTest : public E2eTest {
 protected:
  SimHost real_{PackageManager::kReal};
};

// With the real dnf and rpm: each step of a compute node run again on the
// completed host installs nothing, changes no repository file and leaves the
// host as it was (support/step_rerun.h).
TEST_F(RealDnfTest, EachStepOfAKvmNodeRunAgainLeavesTheHostAsOneRunLeftIt) {
  ExpectEveryStepRunsAgainAsOnce(real_, "almalinux-8-sn-kvm", true);
}

class RealDnfNodeTest : public RealDnfTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RealDnfNodeTest, InstallsTheCompleteNode) {
  const std::string& profile = GetParam();
  const install::Sequence& sequence = SequenceFor(profile);
  real_.SetOs(HostOsOf(sequence));
  real_.ServePanelRelease();
  const RunResult run = real_.RunInstaller({"--install-by-profile", profile});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(LogLevels(real_, "error"), IsEmpty());
  EXPECT_THAT(LogLevels(real_, "fatal"), IsEmpty());
  EXPECT_EQ(run.err, kBanner);

  std::vector<std::string> calls = PreCheckCalls(sequence);
  const std::vector<std::string> steps = ExpectedCalls(sequence);
  calls.insert(calls.end(), steps.begin(), steps.end());
  EXPECT_THAT(MaskedCalls(real_.Calls()), ElementsAreArray(WithoutPackageManager(calls)));
  std::vector<std::string> progress = Progress(run);
  std::vector<std::string> expected = Padded(ExpectedProgress(sequence));
  EXPECT_THAT(progress, ElementsAreArray(expected));

  // What the packages brought and the installer then used or changed.
  EXPECT_EQ(fs::read_symlink(real_.Changed("/usr/bin/php")), "/usr/local/zlvstack/php7/bin/php");
  EXPECT_EQ(real_.ReadChanged("/etc/sysconfig/iptables"), "");
  EXPECT_THAT(real_.ReadChanged("/etc/yum.repos.d/kadrimoor.repo"), HasSubstr("[kadrimoor]"));
  if (IsMnNode(sequence)) {
    EXPECT_THAT(Printed(run.out), HasSubstr(MnReport("192.0.2.10")));
    EXPECT_EQ(Installed(real_, {"mariadb-server", "zlvstack-php7"}),
              "mariadb-server 1.0-1.el8\nzlvstack-php7 1.0-1.el8\n");
    return;
  }
  EXPECT_EQ(StatOf(real_.Changed("/usr/local/zelvora/data/zelvora.conf")).mode, 0640u);
  // libvirt and QEMU from the virt module of appstream where no KVM repository offers
  // them, libguestfs never from appstream, which excludes it.
  const bool advanced_virtualization = std::ranges::any_of(
      sequence.steps,
      [](const install::SequenceStep& step) { return step.name == "InstallKVMRepositories"; });
  const std::string virt =
      advanced_virtualization ? "8.0.0-1.el8" : "6.0.0-1.module_el8.9.0+1234+abcd1234";
  EXPECT_EQ(Installed(real_, {"libvirt", "qemu-kvm", "libguestfs", "zelvora-release"}),
            "libvirt " + virt + "\nqemu-kvm " + virt +
                "\nlibguestfs 8.0.0-1.el8\nzelvora-release 1.0-1.el8\n");
  if (profile != "almalinux-8-sn-kvm") return;

  // Once: -verify reads the versions the real rpm reports, finds the node as
  // the installation left it and leaves it so, and then finds a package removed
  // behind its back.
  const std::string before = NodeSnapshot(real_, sequence, run.out);
  const RunResult clean = real_.RunInstaller({"-verify"});
  EXPECT_EQ(NodeSnapshot(real_, sequence, run.out), before);
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.err, "");
  EXPECT_THAT(Lines(clean.out), ElementsAre(::testing::MatchesRegex(
                                    "Checked [0-9]+ items of profile almalinux-8-sn-kvm: 0 "
                                    "changed, 0 missing, 0 unchecked")));
  const RunResult removed = real_.Run({"rpm", "-e", "--nodeps", "libvirt"});
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  const RunResult found = real_.RunInstaller({"-verify"});
  EXPECT_EQ(found.status, 1) << found.out << found.err;
  EXPECT_EQ(found.err, "");
  const std::vector<std::string> lines = Lines(found.out);
  ASSERT_EQ(lines.size(), 2u) << found.out;
  EXPECT_EQ(lines[0], "MISSING package libvirt");
  EXPECT_THAT(lines[1], ::testing::EndsWith(": 0 changed, 1 missing, 0 unchecked"));
}

INSTANTIATE_TEST_SUITE_P(Profiles, RealDnfNodeTest, ::testing::ValuesIn(ProfileNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char ch : info.param) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

TEST_F(RealDnfTest, APackageMissingFromTheRepositoriesFailsItsStepWithDnfsWords) {
  real_.RemoveFromRepositories("rrdtool-devel");
  real_.ServePanelRelease();
  const RunResult run = real_.RunInstaller({"--install-by-profile", "almalinux-8-sn-kvm"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_THAT(real_.InstallLog(), HasSubstr("No match for argument: rrdtool-devel"));
  EXPECT_THAT(LogLevels(real_, "fatal"),
              ElementsAre(HasSubstr("Failed to install dependencies: failed to execute \\\"dnf "
                                    "--assumeyes install zlvstack-php7 ")));
  EXPECT_THAT(FatalMessage(real_.InstallLog()), HasSubstr("exit status 1"));
}

TEST_F(RealDnfTest, APackageExcludedFromAppstreamIsNotInstalledFromIt) {
  // The installation stops once the release packages, EPEL and appstream's exclusion
  // of libguestfs (through config-manager) are in: at the start of the first service.
  real_.SetOs(Os::kCentOsStream8);
  real_.ServePanelRelease();
  real_.AddStubRule(
      {.program = "systemctl", .args = "start crond", .status = 1, .out = "", .err = "refused\n"});
  const RunResult stopped = real_.RunInstaller({"--install-by-profile", "centos-stream-8-sn-kvm"});
  ASSERT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  ASSERT_THAT(LogLevels(real_, "fatal"), ElementsAre(HasSubstr("crond")));
  EXPECT_THAT(real_.ReadChanged("/etc/yum.repos.d/CentOS-Stream-AppStream.repo"),
              HasSubstr("\nexclude=libguestfs* perl-Sys-Guestfs* virt-v2v*\n"));
  const RunResult refused = real_.Run({"dnf", "--assumeyes", "install", "virt-v2v"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_THAT(
      refused.out + refused.err,
      HasSubstr("All matches were filtered out by exclude filtering for argument: virt-v2v"));
  EXPECT_EQ(Installed(real_, {"virt-v2v"}), "package virt-v2v is not installed\n");
  // What appstream does not exclude still comes from there.
  EXPECT_EQ(real_.Run({"dnf", "--assumeyes", "install", "rrdtool"}).status, 0);
  EXPECT_EQ(Installed(real_, {"rrdtool"}), "rrdtool 1.0-1.el8\n");
}

// A dropped SSH session while the real dnf fetches the KVM packages (the mirror
// holds its request for QEMU's package): the installer on a terminal of its own
// that hangs up, dnf in the middle of its run. Neither ends; the installation
// completes the node that an uninterrupted one makes on a host like it.
TEST_F(RealDnfTest, HangUpWhileDnfFetchesTheKvmPackagesLeavesTheInstallationToComplete) {
  const install::Sequence& sequence = install::kAlmaLinux8KvmSequence;
  constexpr std::string_view kRelease = "/var/lib/simhost/release-held-request";
  SimHost uninterrupted(PackageManager::kReal);
  uninterrupted.ServePanelRelease();
  const RunResult reference = uninterrupted.RunInstaller(InstallArgs(sequence));
  ASSERT_EQ(reference.status, 0) << reference.out << reference.err;

  real_.ServePanelRelease();
  const auto [mirror_port, mirror] = simhost::PackageServers(ZELVORA_SIMHOST_PACKAGES_DIR).front();
  for (const auto& entry : fs::recursive_directory_iterator(mirror)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("qemu-kvm-") || !name.ends_with(".rpm")) continue;
    real_.HoldRequest(mirror_port, entry.path().string().substr(mirror.size()), kRelease);
  }
  const TerminalRun run = RunOnTerminal(real_, InstallArgs(sequence),
                                        {"/var/lib/simhost/http-held.log", "/qemu-kvm-",
                                         std::string(kRelease), AtTheTerminal::kHangUp});
  EXPECT_TRUE(run.marked) << "the terminal hung up before dnf fetched QEMU\n" << run.shown;
  ASSERT_EQ(run.status, 0) << run.shown << real_.InstallLog();
  const std::vector<std::string> journal = JournalLines(real_);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "start InstallKVMDependenciesAlmaLinux"), 1)
      << "the step dnf ran in ran once";
  ExpectCompleteLogWithoutTheTerminal(real_, sequence);
  const std::string report = ExpectReportKept(real_);
  EXPECT_EQ(NodeSnapshot(real_, sequence, report),
            NodeSnapshot(uninterrupted, sequence, reference.out));
}

TEST_F(RealDnfTest, MnNodeWithItsServerPackageInstalledIsRefused) {
  real_.ServePanelRelease();
  // The root password cannot be set: the server's package is installed, the panel's
  // software is not there yet.
  real_.AddStubRule(
      {.program = "mysqladmin", .args = "*", .status = 1, .out = "", .err = "refused\n"});
  const RunResult failed = real_.RunInstaller({"--install-by-profile", "almalinux-8-mn"});
  ASSERT_EQ(failed.status, 1) << failed.out << failed.err;
  ASSERT_EQ(Installed(real_, {"mariadb-server"}), "mariadb-server 1.0-1.el8\n");
  const RunResult again = real_.RunInstaller({"--install-by-profile", "almalinux-8-mn"});
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  EXPECT_EQ(Printed(again.out),
            "Installation pre-checks were not passed:\n"
            "- In order to install Zelvora management node please remove RPM-package "
            "mariadb-server and restart the installation\n");
}

}  // namespace
}  // namespace zelvora::e2e
