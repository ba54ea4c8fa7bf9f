// The host configuration steps through a recording runner, their files in a
// host's tree below a temporary directory: for each step, the host's answers and what must follow
// (the calls in order, the files), and the failure of each call in the step's
// words. The pattern for the unit tests of every installation step.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/gotext.h"
#include "fs/files.h"
#include "install/host_config.h"
#include "install/host_tree.h"
#include "support/recording_runner.h"
#include "support/step_calls.h"

namespace zelvora::install {
namespace {

using ::testing::ElementsAreArray;
using testing::ReadFile;
using testing::RecordingRunner;
using testing::Reply;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

using Step = Status (*)(NodeState&);

using testing::Failed;
using testing::Installed;
using testing::kBoom;
using testing::kRpmLine;
using testing::StreamFailed;
using testing::SystemCtlFailed;

// The panel's account: as root an account of its own, so that an ownership
// not given shows; otherwise the test's own user, whose files need no privilege.
uid_t PanelUid() { return ::geteuid() == 0 ? 4321 : ::getuid(); }
gid_t PanelGid() { return ::geteuid() == 0 ? 4322 : ::getgid(); }

// A host's tree with the directories the steps write in and the panel's account.
struct FakeHost {
  FakeHost() {
    for (std::string_view dir : {"/etc/sysconfig", "/etc/selinux", "/etc/dhcp", "/etc/sysctl.d"}) {
      tree.Dir(dir);
    }
    tree.Write("/etc/passwd", fmt::format("zelvora:x:{}:{}::/usr/local/zelvora:/sbin/nologin\n",
                                          PanelUid(), PanelGid()));
  }
  std::string Path(std::string_view absolute) const { return tree.Path(absolute); }
  testing::HostTree tree;
};

using testing::Call;

// The shared check of a step's calls, each failing in turn, on a fresh host each time.
void CheckCalls(Step step, const testing::Answers& answers, const std::vector<Call>& calls) {
  testing::CheckCalls(
      [step](proc::Runner& runner) {
        const FakeHost host;
        NodeState state = host.tree.State(runner);
        return step(state);
      },
      answers, calls);
}

TEST(RecordedHostConfigTest, DisableSelinux) {
  const std::string getenforce = "/usr/sbin/getenforce ";
  const std::string setenforce = "/usr/sbin/setenforce 0";
  CheckCalls(
      DisableSelinux, {{getenforce, {0, "Enforcing\n", ""}}},
      {{getenforce, "Failed to get the current Selinux mode: " + Failed(getenforce), ""},
       {setenforce, "Failed to change the current mode of Selinux: " + Failed(setenforce), ""}});
  CheckCalls(DisableSelinux, {{getenforce, {0, "\nDisabled\n\n", ""}}},
             {{getenforce, "Failed to get the current Selinux mode: " + Failed(getenforce), ""}});

  // Both files are edited whatever the running mode; a missing one is passed over.
  FakeHost host;
  host.tree.Write("/etc/selinux/config", "SELINUX=enforcing\nSELINUXTYPE=targeted\n");
  RecordingRunner runner;
  runner.On(getenforce, {0, "Disabled\n", ""});
  NodeState state = host.tree.State(runner);
  ASSERT_TRUE(DisableSelinux(state));
  EXPECT_EQ(ReadFile(host.Path("/etc/selinux/config")), "SELINUX=disabled\nSELINUXTYPE=targeted\n");
  EXPECT_FALSE(fs::Exists(host.Path("/etc/sysconfig/selinux")));

  host.tree.Write("/etc/sysconfig/selinux", "SELINUX=permissive\n");
  ASSERT_TRUE(DisableSelinux(state));
  EXPECT_EQ(ReadFile(host.Path("/etc/sysconfig/selinux")), "SELINUX=disabled\n");

  // A configuration that cannot be rewritten fails with its path on the host.
  std::filesystem::remove(host.Path("/etc/selinux/config"));
  std::filesystem::create_directory(host.Path("/etc/selinux/config"));
  const Status done = DisableSelinux(state);
  ASSERT_FALSE(done);
  EXPECT_THAT(
      done.error().message(),
      StartsWith("Failed to change Selinux mode to Disabled in file /etc/selinux/config: "));
}

TEST(RecordedHostConfigTest, DisableLibvirtNetworking) {
  const std::string virsh = "/usr/bin/virsh net-autostart --disable default";
  CheckCalls(
      DisableLibvirtNetworking, {},
      {{virsh, "Failed to disable autostart of default Libvirt network: " + Failed(virsh), ""}});
}

TEST(RecordedHostConfigTest, ConfigureFirewall) {
  const std::string install = "dnf --assumeyes install iptables-services";
  const std::string iptables_failed = "Failed to install iptables: ";
  const std::string restart_failed = "Failed to restart iptables: : ";
  const std::string journal = "journalctl -n 30 --no-pager --unit iptables --unit crond";
  const std::vector<Call> tail = {
      {"nft flush ruleset",
       "Failed to flush existing nftables ruleset: " + Failed("nft flush ruleset"), ""},
      {install, iptables_failed + "failed to install dependencies: " + StreamFailed(install), ""},
      {"systemctl start iptables",
       iptables_failed + ": " + SystemCtlFailed("systemctl start iptables"),
       "journalctl -n 30 --no-pager --unit iptables"},
      {"systemctl enable iptables", iptables_failed + SystemCtlFailed("systemctl enable iptables"),
       ""},
      {"systemctl restart iptables", restart_failed + SystemCtlFailed("systemctl restart iptables"),
       journal},
      {"systemctl restart crond", restart_failed + SystemCtlFailed("systemctl restart crond"),
       journal},
  };
  std::vector<Call> with_firewalld = {
      {kRpmLine,
       "Failed to check if firewalld is installed: failed to get list of rpm packages: " +
           Failed(kRpmLine),
       ""},
      {"systemctl stop firewalld",
       "Failed to stop and disable firewalld: " + SystemCtlFailed("systemctl stop firewalld"), ""},
      {"systemctl disable firewalld",
       "Failed to stop and disable firewalld: " + SystemCtlFailed("systemctl disable firewalld"),
       ""},
  };
  with_firewalld.insert(with_firewalld.end(), tail.begin(), tail.end());
  CheckCalls(ConfigureFirewall, {{kRpmLine, Installed({"bash", "firewalld"})}}, with_firewalld);
  std::vector<Call> without = {with_firewalld[0]};
  without.insert(without.end(), tail.begin(), tail.end());
  CheckCalls(ConfigureFirewall, {{kRpmLine, Installed({"firewalld-filesystem"})}}, without);

  // Both rule files end empty; an existing one keeps its mode.
  FakeHost host;
  const std::string rules = host.tree.Write("/etc/sysconfig/iptables", "-A INPUT -j ACCEPT\n");
  ASSERT_EQ(::chmod(rules.c_str(), 0600), 0);
  RecordingRunner runner;
  runner.On(kRpmLine, Installed({"bash"}));
  NodeState state = host.tree.State(runner);
  ASSERT_TRUE(ConfigureFirewall(state));
  EXPECT_EQ(ReadFile(host.Path("/etc/sysconfig/iptables")), "");
  EXPECT_EQ(ReadFile(host.Path("/etc/sysconfig/ip6tables")), "");
  struct stat st {};
  ASSERT_EQ(::stat(rules.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(RecordedHostConfigTest, ConfigureDHCPD) {
  CheckCalls(
      ConfigureDHCPD, {},
      {{"systemctl restart dhcpd",
        "Failed to restart service \"dhcpd\": : " + SystemCtlFailed("systemctl restart dhcpd"),
        "journalctl -n 30 --no-pager --unit dhcpd"}});

  // Whatever stood at both names goes; a link at the file's name is not
  // followed. The file is new, 0666, the account's, and holds the initial
  // configuration; the second name links to it.
  // The link names the file as the host sees it.
  FakeHost host;
  const std::string config = host.Path(kDhcpdConfigFile);
  const std::string link = host.Path(kDhcpdConfigLink);
  const std::string canary = host.tree.Write("/canary", "keep");
  std::filesystem::create_symlink(canary, config);
  host.tree.Write(kDhcpdConfigLink, "old");
  RecordingRunner runner;
  NodeState state = host.tree.State(runner);
  ASSERT_TRUE(ConfigureDHCPD(state));
  EXPECT_EQ(ReadFile(canary), "keep");
  EXPECT_EQ(ReadFile(config), std::string(kDhcpdInitialConfigLines) + "\n");
  struct stat st {};
  ASSERT_EQ(::lstat(config.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(st.st_uid, PanelUid());
  EXPECT_EQ(st.st_gid, PanelGid());
  EXPECT_EQ(std::filesystem::read_symlink(link), kDhcpdConfigFile);

  // Run again on what a run stopped anywhere leaves (the link dangling once
  // the file is gone, the file new and still empty), or on what it completed:
  // the same file and link.
  struct Stop {
    const char* name;
    bool file;  // the configuration file stands (empty)
    bool link;
  };
  for (const Stop& stop :
       {Stop{"before anything", false, false}, Stop{"after the file's removal", false, true},
        Stop{"after the new file", true, false}, Stop{"after the link", true, true}}) {
    SCOPED_TRACE(stop.name);
    std::filesystem::remove(config);
    std::filesystem::remove(link);
    if (stop.file) host.tree.Write(kDhcpdConfigFile, "");
    if (stop.link) std::filesystem::create_symlink(kDhcpdConfigFile, link);
    RecordingRunner again;
    NodeState again_state = host.tree.State(again);
    ASSERT_TRUE(ConfigureDHCPD(again_state));
    EXPECT_EQ(ReadFile(config), std::string(kDhcpdInitialConfigLines) + "\n");
    ASSERT_EQ(::lstat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(std::filesystem::read_symlink(link), kDhcpdConfigFile);
    EXPECT_EQ(again.Lines(), runner.Lines());
  }

  // Without the panel's account nothing is restarted.
  host.tree.Write("/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
  RecordingRunner no_account;
  NodeState no_account_state = host.tree.State(no_account);
  const Status done = ConfigureDHCPD(no_account_state);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "Failed to get Uid and Gid of user \"zelvora\": user: unknown user zelvora");
  EXPECT_TRUE(no_account.runs().empty());
}

TEST(RecordedHostConfigTest, ConfigureNetworking) {
  const std::string sysctl = "sysctl net.ipv4.ip_forward=1";
  const std::string nm_failed = "Failed to stop and disable service \"NetworkManager\": ";
  const Call apply = {sysctl, "Failed to apply sysctl settings: " + Failed(sysctl), ""};
  const Call rpm = {kRpmLine,
                    "Failed to check if package \"NetworkManager\" is installed: failed to get "
                    "list of rpm packages: " +
                        Failed(kRpmLine),
                    ""};
  const Call enable = {
      "systemctl enable network",
      "Failed to enable service \"network\": " + SystemCtlFailed("systemctl enable network"), ""};
  CheckCalls(ConfigureNetworking, {{kRpmLine, Installed({"NetworkManager"})}},
             {apply,
              rpm,
              {"systemctl stop NetworkManager",
               nm_failed + SystemCtlFailed("systemctl stop NetworkManager"), ""},
              {"systemctl disable NetworkManager",
               nm_failed + SystemCtlFailed("systemctl disable NetworkManager"), ""},
              enable});
  CheckCalls(ConfigureNetworking, {{kRpmLine, Installed({"NetworkManager-libnm"})}},
             {apply, rpm, enable});

  FakeHost host;
  RecordingRunner runner;
  runner.On(kRpmLine, Installed({"bash"}));
  NodeState state = host.tree.State(runner);
  ASSERT_TRUE(ConfigureNetworking(state));
  EXPECT_EQ(ReadFile(host.Path(kIpForwardDropIn)), "net.ipv4.ip_forward=1");
}

}  // namespace
}  // namespace zelvora::install
