// The simulated host's packages and repositories, driven through its dnf, rpm and
// service stubs as an installation drives them: a fresh host of each OS, what dnf
// finds in which repository, and what installed packages bring.
#include <gmock/gmock.h>

#include <filesystem>

#include "e2e_test.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SimHostPackagesTest : public E2eTest {};

TEST_F(SimHostPackagesTest, FreshHostIsAMinimalInstallOfItsOs) {
  struct Case {
    Os os;
    std::string release_packages;
    std::string repo_files;
  };
  const Case cases[] = {
      {Os::kAlmaLinux8, "almalinux-release-8.9-1.el8.x86_64\n",
       "almalinux-powertools.repo\nalmalinux.repo\n"},
      {Os::kCentOsStream8,
       "centos-stream-release-8.6-1.el8.x86_64\ncentos-stream-repos-8-6.el8.x86_64\n",
       "CentOS-Stream-AppStream.repo\nCentOS-Stream-BaseOS.repo\nCentOS-Stream-Extras.repo\n"
       "CentOS-Stream-PowerTools.repo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(simhost::OsName(c.os));
    SimHost host;
    host.SetOs(c.os);
    const RunResult r =
        host.Run({"/bin/sh", "-c",
                  "rpm -qa | grep -E -- '-(release|repos)-'; ls /etc/yum.repos.d; "
                  "systemctl is-active firewalld NetworkManager; systemctl is-enabled firewalld "
                  "NetworkManager; getenforce; readlink /etc/sysconfig/selinux; "
                  "grep ^SELINUX= /etc/sysconfig/selinux; nft list ruleset | head -1; "
                  "for p in virsh mysqladmin mysql mariadb php /usr/local/zelvora /etc/dhcp; do "
                  "test -e $p -o -n \"$(command -v $p)\" && echo present: $p; done; "
                  "dnf --assumeyes config-manager --enable powertools; echo status $?"});
    EXPECT_EQ(r.out, c.release_packages + c.repo_files +
                         "active\nactive\nenabled\nenabled\nEnforcing\n../selinux/config\n"
                         "SELINUX=enforcing\ntable inet firewalld {\nstatus 1\n");
    EXPECT_EQ(r.err,
              "No such command: config-manager. Please use /usr/bin/dnf --help\n"
              "It could be a DNF plugin command, try: \"dnf install "
              "'dnf-command(config-manager)'\"\n");
    // The fresh host's own files are not changes of the run.
    EXPECT_FALSE(std::filesystem::exists(host.Changed("/etc/yum.repos.d")));
  }
}

// What dnf finds depends on the repositories, their exclude lists and the virt module,
// and a failed install changes nothing.
TEST_F(SimHostPackagesTest, DnfFindsPackagesOnlyInEnabledRepositoriesThatKeepThem) {
  host_.AddFile("/srv/kadrimoor.repo", "[kadrimoor]\nname=Zelvora\nenabled=1\n");
  const RunResult r = host_.Run(
      {"/bin/sh", "-c",
       "try() { dnf --assumeyes \"$@\" >/dev/null; echo \"$* -> $?\"; }; "
       "try install rrdtool-devel; try install dnf-plugins-core; "
       "try config-manager --enable powertools epel; try install epel-release; "
       "try config-manager --enable powertools epel; try install rrdtool-devel pbzip2; "
       "try config-manager --save '--setopt=*.exclude=libguestfs* perl-Sys-Guestfs* virt-v2v*' "
       "appstream; try install libguestfs; try module disable virt; try install libvirt; "
       "try install zelvora-release; cp /srv/kadrimoor.repo /etc/yum.repos.d/; "
       "try install zelvora-release 'zlvstack-*'; "
       "grep -h -e '^\\[' -e ^enabled= -e ^exclude= /etc/yum.repos.d/almalinux.repo "
       "/etc/yum.repos.d/almalinux-powertools.repo /etc/dnf/modules.d/virt.module"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "install rrdtool-devel -> 1\n"
            "install dnf-plugins-core -> 0\n"
            "config-manager --enable powertools epel -> 1\n"
            "install epel-release -> 0\n"
            "config-manager --enable powertools epel -> 0\n"
            "install rrdtool-devel pbzip2 -> 0\n"
            "config-manager --save --setopt=*.exclude=libguestfs* perl-Sys-Guestfs* virt-v2v* "
            "appstream -> 0\n"
            "install libguestfs -> 1\n"
            "module disable virt -> 0\n"
            "install libvirt -> 1\n"
            "install zelvora-release -> 1\n"
            "install zelvora-release zlvstack-* -> 0\n"
            "[baseos]\nenabled=1\n[appstream]\nenabled=1\n"
            "exclude=libguestfs* perl-Sys-Guestfs* virt-v2v*\n[extras]\nenabled=1\n"
            "[powertools]\nenabled=1\n[virt]\n");
  EXPECT_EQ(r.err,
            "Error: Unable to find a match: rrdtool-devel\n"
            "Error: No matching repo to modify: epel.\n"
            "Error: Unable to find a match: libguestfs\n"
            "Error: Unable to find a match: libvirt\n"
            "Error: Unable to find a match: zelvora-release\n");
  const RunResult why = host_.Run(
      {"/bin/sh", "-c",
       "dnf -y install libguestfs libvirt nothere; rpm -q zelvora-release zlvstack-nginx libvirt"});
  EXPECT_EQ(why.out,
            "All matches were filtered out by exclude filtering for argument: libguestfs\n"
            "All matches were filtered out by modular filtering for argument: libvirt\n"
            "No match for argument: nothere\n"
            "zelvora-release-1.0-1.el8.x86_64\nzlvstack-nginx-1.0-1.el8.x86_64\n"
            "package libvirt is not installed\n");
  EXPECT_EQ(host_.Calls().front(), "dnf --assumeyes install rrdtool-devel");
}

TEST_F(SimHostPackagesTest, PackagesBringProgramsUnitsAndFiles) {
  host_.AddFile("/etc/yum.repos.d/kadrimoor.repo", "[kadrimoor]\nname=Zelvora\n");
  const RunResult r = host_.Run(
      {"/bin/sh", "-c",
       "dnf -y install dhcp-server iptables-services libvirt network-scripts mariadb-server "
       "zlvstack-php7 zlvstack-fpm7 >/dev/null && rpm -q libvirt-client mariadb && "
       "for p in virsh mysqladmin mysql mariadb; do command -v $p; done && readlink "
       "/usr/local/zlvstack/php7/bin/php && "
       "ls /etc/libvirt/qemu/networks/autostart && virsh net-autostart --disable default && "
       "ls /etc/libvirt/qemu/networks/autostart && "
       "for u in dhcpd iptables libvirtd network mariadb zlvstack-fpm7; do "
       "systemctl enable $u 2>/dev/null || echo no $u; done; "
       "virsh net-autostart --disable other; echo status $?"});
  EXPECT_EQ(r.out,
            "libvirt-client-1.0-1.el8.x86_64\nmariadb-1.0-1.el8.x86_64\n"
            "/usr/bin/virsh\n/usr/bin/mysqladmin\n/usr/bin/mysql\n/usr/bin/mariadb\n"
            "/usr/libexec/simhost/stub\ndefault.xml\nNetwork default unmarked as autostarted\n\n"
            "status 1\n");
  EXPECT_EQ(r.err,
            "error: failed to get network 'other'\n"
            "error: Network not found: no network with matching name 'other'\n\n");
  EXPECT_THAT(host_.ReadChanged("/etc/sysconfig/iptables"), HasSubstr("\n*filter\n"));
  EXPECT_THAT(host_.ReadChanged("/etc/dhcp/dhcpd.conf"),
              HasSubstr("# DHCP Server Configuration file.\n"));
  EXPECT_EQ(host_.ReadChanged("/etc/my.cnf.d/client.cnf"), "[client]\n\n[client-mariadb]\n");
}

// A host that already has packages shows what they bring from the start, as its own.
TEST_F(SimHostPackagesTest, AddedPackagesAreThereBeforeAnyRun) {
  host_.SetOs(Os::kCentOsStream8);
  host_.AddPackages({"libvirt", "dhcp-server", "glibc.i686"});
  const RunResult r =
      host_.Run({"/bin/sh", "-c",
                 "command -v virsh; rpm -qa --qf '%{NAME}.%{ARCH}\\n' | tail -5; "
                 "systemctl restart dhcpd libvirtd && systemctl is-active libvirtd"});
  EXPECT_EQ(r.out,
            "/usr/bin/virsh\nlibvirt-client.x86_64\nlibvirt-daemon.x86_64\n"
            "libvirt-daemon-config-network.x86_64\ndhcp-server.x86_64\nglibc.i686\nactive\n")
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(host_.Changed("/usr/bin/virsh")));
  EXPECT_FALSE(std::filesystem::exists(host_.Changed("/etc/dhcp/dhcpd.conf")));
}

TEST_F(SimHostPackagesTest, ServiceFailuresFromRulesLeaveTheirJournal) {
  host_.AddStubRule({.program = "systemctl",
                     .args = "restart crond",
                     .status = 1,
                     .out = "",
                     .err = "Job for crond.service failed.\n"});
  const RunResult r =
      host_.Run({"/bin/sh", "-c",
                 "dnf -y install cronie iptables-services >/dev/null; systemctl restart iptables; "
                 "systemctl restart crond; echo status $?; "
                 "journalctl -n 30 --no-pager --unit iptables --unit crond | cut -d' ' -f5-"});
  EXPECT_EQ(r.out,
            "status 1\nStarted iptables.\nStarting crond...\n"
            "crond.service: Main process exited, code=exited, status=1/FAILURE\n"
            "crond.service: Failed with result 'exit-code'.\nFailed to start crond.\n");
  EXPECT_THAT(host_.Calls(),
              ElementsAre("dnf -y install cronie iptables-services", "systemctl restart iptables",
                          "systemctl restart crond",
                          "journalctl -n 30 --no-pager --unit iptables --unit crond"));
}

}  // namespace
}  // namespace zelvora::e2e
