// The package-set steps through a recording runner: one unattended dnf run
// with the names in their order, the service started and enabled, and the
// failure of each call in the step's words. The stacks' link to their PHP is
// made in a host's tree below a temporary directory. (The iptables set is the firewall step's,
// tested with it.)
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "install/host_tree.h"
#include "install/packages.h"
#include "install/profiles.h"
#include "support/recording_runner.h"
#include "support/step_calls.h"

namespace zelvora::install {
namespace {

using testing::Call;
using testing::CheckCalls;
using ::testing::ElementsAre;
using testing::HostTree;
using testing::ReadFile;
using testing::RecordingRunner;
using testing::StreamFailed;
using testing::SystemCtlFailed;

const std::string kInstallFailed = "Failed to install dependencies: ";

// The calls of a service's start and enable, as the start and enable fail.
std::vector<Call> StartAndEnable(const std::string& service) {
  const std::string start = "systemctl start " + service;
  const std::string enable = "systemctl enable " + service;
  return {{start, ": " + SystemCtlFailed(start), "journalctl -n 30 --no-pager --unit " + service},
          {enable, SystemCtlFailed(enable)}};
}

// The step on a fresh tree with the directory of the PHP link.
testing::StepRun OnFreshTree(Status (*step)(NodeState&), const Distribution& distribution = {}) {
  return [step, distribution](proc::Runner& runner) {
    HostTree tree;
    tree.Dir("/usr/bin");
    NodeState state = tree.State(runner);
    state.distribution = distribution;
    return step(state);
  };
}

TEST(RecordedPackagesTest, PackageSets) {
  struct Case {
    const char* name;
    Status (*step)(NodeState&);
    std::string install;
    std::string service;         // "" when the set brings none
    std::string_view profile{};  // whose distribution the step reads
  };
  const Case cases[] = {
      {"dependencies", InstallDependenciesCentOs8,
       "dnf --assumeyes install bzip2 cronie curl glibc.i686 glib2 logrotate net-tools pbzip2 "
       "python36 wget",
       "crond"},
      {"KVM, CentOS 8", InstallKVMDependencies,
       "dnf --assumeyes install dhcp-relay dhcp-server libguestfs-* libguestfs libvirt lvm2 "
       "network-scripts perl-Sys-Guestfs python3-numpy qemu-kvm kernel-modules-extra",
       "libvirtd", "centos-8-sn-kvm"},
      {"KVM, CentOS Stream 8", InstallKVMDependencies,
       "dnf --assumeyes install dhcp-relay dhcp-server libguestfs-* libguestfs libvirt lvm2 "
       "network-scripts perl-Sys-Guestfs python3-numpy qemu-kvm kernel-modules-extra",
       "libvirtd", "centos-stream-8-sn-kvm"},
      {"KVM, AlmaLinux", InstallKVMDependencies,
       "dnf --assumeyes install dhcp-relay dhcp-server kernel-modules-extra libvirt lvm2 "
       "network-scripts python3-numpy supermin qemu-kvm perl-hivex libvirt-daemon-kvm "
       "perl-Sys-Virt",
       "libvirtd", "almalinux-8-sn-kvm"},
      {"management node", InstallMNDependenciesCentOs8, "dnf --assumeyes install python3-numpy",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Call> calls = {{c.install, kInstallFailed + StreamFailed(c.install)}};
    if (!c.service.empty()) {
      for (Call& call : StartAndEnable(c.service)) calls.push_back(std::move(call));
    }
    Distribution distribution;
    if (!c.profile.empty()) {
      const OsProfile* profile = FindProfile(c.profile);
      ASSERT_NE(profile, nullptr) << c.profile;
      distribution = profile->sequence.distribution;
    }
    CheckCalls(OnFreshTree(c.step, distribution), {}, calls);
  }
}

TEST(RecordedPackagesTest, Stacks) {
  struct Case {
    const char* name;
    Status (*step)(NodeState&);
    std::string install;
  };
  const Case cases[] = {
      {"compute node", InstallSlaveStack,
       "dnf --assumeyes install zlvstack-php7 zlvstack-nginx-legacy-slave-config zlvstack-nginx "
       "zlvstack-fpm7 rrdtool rrdtool-devel zlvstack-rrdtool zlvstack-rrdtool-devel "
       "zlvmodule-hypervisor-metrics"},
      {"management node", InstallMNStack,
       "dnf --assumeyes install rrdtool rrdtool-devel zlvstack-fpm7 zlvstack-letsencrypt "
       "zlvstack-nginx-legacy-master-config zlvstack-nginx-serial-console-config zlvstack-nginx "
       "zlvstack-php7 zlvstack-rrdtool zlvstack-rrdtool-devel zlvstack-ssh-websocket "
       "zlvmodule-hypervisor-metrics"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Call> calls = {{c.install, kInstallFailed + StreamFailed(c.install)}};
    for (Call& call : StartAndEnable("zlvstack-fpm7")) calls.push_back(std::move(call));
    CheckCalls(OnFreshTree(c.step), {}, calls);

    // Whatever stood at the link's name goes; the link points at the stack's PHP.
    HostTree tree;
    const std::string link = tree.Write(kPhpLink, "#!/bin/sh\n");
    RecordingRunner runner;
    NodeState state = tree.State(runner);
    ASSERT_TRUE(c.step(state));
    EXPECT_EQ(std::filesystem::read_symlink(link), kStackPhp);

    // Run again, the step finds its own link, or one that leads nowhere (the
    // stack's PHP gone since): either is replaced by the same link.
    for (const std::string& stood : {std::string(kStackPhp), tree.Path("/nowhere")}) {
      SCOPED_TRACE(stood);
      std::filesystem::remove(link);
      std::filesystem::create_symlink(stood, link);
      RecordingRunner again;
      NodeState again_state = tree.State(again);
      ASSERT_TRUE(c.step(again_state));
      EXPECT_EQ(std::filesystem::read_symlink(link), kStackPhp);
      EXPECT_EQ(again.Lines(), runner.Lines());
    }

    // A link that cannot be made stops the step before the service.
    std::filesystem::remove_all(tree.Path("/usr/bin"));
    RecordingRunner no_link;
    NodeState no_link_state = tree.State(no_link);
    const Status done = c.step(no_link_state);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(),
              fmt::format("Failed to create symlink {0} to file {1}: symlink {0} {1}: no such "
                          "file or directory",
                          kStackPhp, kPhpLink));
    EXPECT_THAT(no_link.Lines(), ElementsAre(c.install));
  }
}

}  // namespace
}  // namespace zelvora::install
