// The simulated host's packages and repositories, driven through its dnf, rpm and
// service stubs as an installation drives them: a fresh host of each OS, what dnf
// finds in which repository, and what installed packages bring.
#include <gmock/gmock.h>

#include <cctype>
#include <filesystem>
#include <vector>

#include "e2e_test.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs shell scripts on simulated hosts and checks what they print, which files they change and
// which calls the stubs log. A test first prepares its host (OS, files, packages, stub rules,
// served releases), then calls Run, and afterwards looks at the result, the changed files or the
// call log. Runs of one host share its state, so a second run still sees the packages and
// repository settings of the first. The parameterized test at the end plays whole node
// installations, whose scripts NodeCases joins from shared shell fragments that depend on their
// order.
class SimHostPackagesTest : public E2eTest {};

TEST_F(SimHostPackagesTest, FreshHostIsAMinimalInstallOfItsOs) {
  struct Case {
    Os os;
    // Literal stdout, one name a line, in the order the script prints it: release_packages from
    // rpm -qa through grep, then repo_files from ls.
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
    // A host of its own for each OS, instead of the fixture's host_, so nothing the first OS's run
    // leaves behind reaches the second.
    SimHost host;
    host.SetOs(c.os);
    // The commands are joined with semicolons, so a failing one does not stop the rest. The loop
    // prints "present: NAME" for a program or path it finds; the expected output has no such line,
    // which is how the absence of virsh, MariaDB, php and the panel's directory is checked.
    const RunResult r =
        host.Run({"/bin/sh", "-c",
                  "rpm -qa | grep -E -- '-(release|repos)-'; ls /etc/yum.repos.d; "
                  "systemctl is-active firewalld NetworkManager; systemctl is-enabled firewalld "
                  "NetworkManager; getenforce; readlink /etc/sysconfig/selinux; "
                  "grep ^SELINUX= /etc/sysconfig/selinux; nft list ruleset | head -1; "
                  "for p in virsh mysqladmin mysql mariadb php /usr/local/zelvora /etc/dhcp; do "
                  "test -e $p -o -n \"$(command -v $p)\" && echo present: $p; done; "
                  "dnf --assumeyes config-manager --enable powertools; echo status $?"});
    // The closing status 1 belongs to config-manager, a plugin command that a fresh host lacks
    // until dnf-plugins-core is installed.
    EXPECT_EQ(r.out, c.release_packages + c.repo_files +
                         "active\nactive\nenabled\nenabled\nEnforcing\n../selinux/config\n"
                         "SELINUX=enforcing\ntable inet firewalld {\nstatus 1\n");
    // An exact match, so a message on stderr from any other command of the script fails the test
    // too.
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
  // Put in /srv, where dnf does not look, so that the script itself decides when the repository
  // appears: zelvora-release is not found before the cp and installs after it.
  host_.AddFile("/srv/kadrimoor.repo", "[kadrimoor]\nname=Zelvora\nenabled=1\n");
  // try drops dnf's stdout and prints its arguments with the exit status, while stderr passes
  // through to r.err. "$@" keeps the --setopt value with its spaces as one argument; "$*" prints
  // the words without the shell quotes, hence their absence from the expected text.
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
  // The script's status is that of the final grep, which is 0 only if it matched something and
  // could read all three files. The failures inside try do not affect it.
  ASSERT_EQ(r.status, 0) << r.err;
  // The same request changes its result as the host changes: rrdtool-devel fails at first and
  // installs once powertools and epel are enabled. At the end the exclude line stands under
  // [appstream] alone, the one repository named in the call, although the option is written with
  // the wildcard "*.".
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
  // One line for each of the five "-> 1" results above, in the same order.
  EXPECT_EQ(r.err,
            "Error: Unable to find a match: rrdtool-devel\n"
            "Error: No matching repo to modify: epel.\n"
            "Error: Unable to find a match: libguestfs\n"
            "Error: Unable to find a match: libvirt\n"
            "Error: Unable to find a match: zelvora-release\n");
  // A second run on the same host: the exclude list and the disabled module still apply, and the
  // packages installed before are still there. Stdout is kept this time, because dnf gives the
  // reason for each missing match there.
  const RunResult why = host_.Run(
      {"/bin/sh", "-c",
       "dnf -y install libguestfs libvirt nothere; rpm -q zelvora-release zlvstack-nginx libvirt"});
  EXPECT_EQ(why.out,
            "All matches were filtered out by exclude filtering for argument: libguestfs\n"
            "All matches were filtered out by modular filtering for argument: libvirt\n"
            "No match for argument: nothere\n"
            "zelvora-release-1.0-1.el8.x86_64\nzlvstack-nginx-1.0-1.el8.x86_64\n"
            "package libvirt is not installed\n");
  // The log keeps calls that failed, and the second run did not clear it, so its first entry is
  // still the first call of the first run.
  EXPECT_EQ(host_.Calls().front(), "dnf --assumeyes install rrdtool-devel");
}

TEST_F(SimHostPackagesTest, PackagesBringProgramsUnitsAndFiles) {
  // Placed straight into dnf's directory, unlike in the previous test, so the zlvstack packages
  // are found from the first call. The section has no enabled line and is used all the same.
  host_.AddFile("/etc/yum.repos.d/kadrimoor.repo", "[kadrimoor]\nname=Zelvora\n");
  // The && chain stops at the first failure, which then shows as missing output. The loop over
  // units prints "no UNIT" for one that cannot be enabled, so the expected text, without such a
  // line, shows that the packages brought all six units.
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
  // libvirt-client and mariadb are not named in the install call; they came with libvirt and
  // mariadb-server. After the autostart mark is removed, the second ls prints nothing, so only
  // virsh's own blank line separates its message from "status 1".
  EXPECT_EQ(r.out,
            "libvirt-client-1.0-1.el8.x86_64\nmariadb-1.0-1.el8.x86_64\n"
            "/usr/bin/virsh\n/usr/bin/mysqladmin\n/usr/bin/mysql\n/usr/bin/mariadb\n"
            "/usr/libexec/simhost/stub\ndefault.xml\nNetwork default unmarked as autostarted\n\n"
            "status 1\n");
  EXPECT_EQ(r.err,
            "error: failed to get network 'other'\n"
            "error: Network not found: no network with matching name 'other'\n\n");
  // ReadChanged finds these files because dnf installed them during the run. The leading newline
  // in the pattern means that *filter must start a line other than the first.
  EXPECT_THAT(host_.ReadChanged("/etc/sysconfig/iptables"), HasSubstr("\n*filter\n"));
  EXPECT_THAT(host_.ReadChanged("/etc/dhcp/dhcpd.conf"),
              HasSubstr("# DHCP Server Configuration file.\n"));
  EXPECT_EQ(host_.ReadChanged("/etc/my.cnf.d/client.cnf"), "[client]\n\n[client-mariadb]\n");
}

// A host that already has packages shows what they bring from the start, as its own.
TEST_F(SimHostPackagesTest, AddedPackagesAreThereBeforeAnyRun) {
  host_.SetOs(Os::kCentOsStream8);
  // The suffix in glibc.i686 selects the architecture; the names without one come out as x86_64
  // below.
  host_.AddPackages({"libvirt", "dhcp-server", "glibc.i686"});
  const RunResult r =
      host_.Run({"/bin/sh", "-c",
                 "command -v virsh; rpm -qa --qf '%{NAME}.%{ARCH}\\n' | tail -5; "
                 "systemctl restart dhcpd libvirtd && systemctl is-active libvirtd"});
  // tail -5 shows the packages in the order they were added, with those that libvirt brings before
  // dhcp-server, not sorted by name. "active" appears only if the restart of both units succeeded.
  EXPECT_EQ(r.out,
            "/usr/bin/virsh\nlibvirt-client.x86_64\nlibvirt-daemon.x86_64\n"
            "libvirt-daemon-config-network.x86_64\ndhcp-server.x86_64\nglibc.i686\nactive\n")
      << r.err;
  // Packages added before the run belong to the host itself, so their files are not among the
  // changes, unlike those of a dnf install inside a run.
  EXPECT_FALSE(std::filesystem::exists(host_.Changed("/usr/bin/virsh")));
  EXPECT_FALSE(std::filesystem::exists(host_.Changed("/etc/dhcp/dhcpd.conf")));
}

TEST_F(SimHostPackagesTest, ServiceFailuresFromRulesLeaveTheirJournal) {
  // Makes this one call fail; the restart of iptables has no rule and succeeds, which lets the
  // journal show both outcomes side by side.
  host_.AddStubRule({.program = "systemctl",
                     .args = "restart crond",
                     .status = 1,
                     .out = "",
                     .err = "Job for crond.service failed.\n"});
  // cut drops the first four space-separated fields of each journal line and leaves the message,
  // so the comparison does not depend on them.
  const RunResult r =
      host_.Run({"/bin/sh", "-c",
                 "dnf -y install cronie iptables-services >/dev/null; systemctl restart iptables; "
                 "systemctl restart crond; echo status $?; "
                 "journalctl -n 30 --no-pager --unit iptables --unit crond | cut -d' ' -f5-"});
  EXPECT_EQ(r.out,
            "status 1\nStarted iptables.\nStarting crond...\n"
            "crond.service: Main process exited, code=exited, status=1/FAILURE\n"
            "crond.service: Failed with result 'exit-code'.\nFailed to start crond.\n");
  // ElementsAre also fixes the number and order of the calls. echo and cut are missing from the
  // list because they are not stubs.
  EXPECT_THAT(host_.Calls(),
              ElementsAre("dnf -y install cronie iptables-services", "systemctl restart iptables",
                          "systemctl restart crond",
                          "journalctl -n 30 --no-pager --unit iptables --unit crond"));
}

// A node installation's external calls, in their order, with the file work between
// them that the stubs depend on.
struct NodeCase {
  std::string name;
  Os os;
  // Package name that the script installs through its RELEASE variable. It is separate from os, so
  // a CentOS Linux installation can be played on an AlmaLinux host.
  std::string release;
  // Shell text in which each command to be checked is prefixed with run, a function the test
  // defines.
  std::string calls;
  // Enabled: network, libvirtd, iptables, mariadb; active: firewalld, NetworkManager.
  std::string state;
};

// Fragments end in "; " so that they can be joined; exclude, fetch and sql are the exceptions,
// being beginnings or arguments of a command that the caller completes.
std::vector<NodeCase> NodeCases() {
  const std::string exclude = "'--setopt=*.exclude=libguestfs* perl-Sys-Guestfs* virt-v2v*' ";
  // The single quotes around printf's format keep the shell from expanding $releasever and
  // $basearch, so they reach the .repo file as dnf variables.
  const std::string libguestfs_repo =
      "printf '[libguestfs-brumo]\\nname=Libguestfs-Brumo\\nbaseurl=http://127.0.0.1:18083/centos/"
      "$releasever/$basearch\\nenabled=1\\ngpgcheck=1\\n' > "
      "/etc/yum.repos.d/libguestfs-brumo.repo; ";
  // dnf-plugins-core must come before the config-manager calls, and epel-release before epel is
  // enabled; otherwise those calls fail and run ends the script.
  const std::string system_repos =
      "run getenforce; run setenforce 0; "
      "run adduser -d /usr/local/zelvora -s /sbin/nologin zelvora; "
      "run dnf --assumeyes install $RELEASE epel-release; run rpm -qa; "
      "run dnf --assumeyes install dnf-plugins-core; run dnf --assumeyes config-manager --save " +
      exclude +
      "appstream; run dnf --assumeyes config-manager --enable powertools; "
      "run dnf --assumeyes config-manager --enable epel; "
      "run dnf --assumeyes install bzip2 cronie curl glibc.i686 glib2 logrotate net-tools pbzip2 "
      "python36 wget; run systemctl start crond; run systemctl enable crond; ";
  const std::string panel_repo =
      "curl -sS -o /etc/yum.repos.d/kadrimoor.repo "
      "http://127.0.0.1:18081/php7/centos/kadrimoor.repo; run dnf --assumeyes clean all; "
      "run dnf --assumeyes install zelvora-release; ";
  // Both rule files are emptied before iptables restarts, so it loads no saved rules. With
  // firewalld stopped and the ruleset flushed, the test's closing nft call is expected to print
  // nothing.
  const std::string firewall =
      "run rpm -qa; run systemctl stop firewalld; run systemctl disable firewalld; "
      "run nft flush ruleset; run dnf --assumeyes install iptables-services; "
      "run systemctl start iptables; run systemctl enable iptables; "
      ": > /etc/sysconfig/iptables; : > /etc/sysconfig/ip6tables; "
      "run systemctl restart iptables; run systemctl restart crond; ";
  // Used after zlvstack-php7 and zlvstack-fpm7 are installed, which bring the link's target and
  // the unit. The rm comes first because ln -s fails when the name exists.
  const std::string php_link =
      "rm -f /usr/bin/php; ln -s /usr/local/zlvstack/php7/bin/php /usr/bin/php; "
      "run systemctl start zlvstack-fpm7; run systemctl enable zlvstack-fpm7; ";
  const std::string fetch = "curl -sS http://127.0.0.1:18082/zelvoraphp7/";
  // Needs a host that already has libvirt, dhcp-server and network-scripts, for the virsh, dhcpd
  // and network calls; both KVM scripts therefore append it last.
  const std::string kvm_tail =
      panel_repo + "run /usr/bin/virsh net-autostart --disable default; " + firewall +
      "run dnf --assumeyes install zlvstack-php7 zlvstack-nginx-legacy-slave-config "
      "zlvstack-nginx zlvstack-fpm7 rrdtool rrdtool-devel zlvstack-rrdtool "
      "zlvstack-rrdtool-devel zlvmodule-hypervisor-metrics; " +
      php_link +
      "run systemctl restart dhcpd; run sysctl net.ipv4.ip_forward=1; run rpm -qa; "
      "run systemctl stop NetworkManager; run systemctl disable NetworkManager; "
      "run systemctl enable network; mkdir -p /usr/local/zelvora/tmp; " +
      fetch + "install/zelvora-slave-install.tar.gz | tar -xzf - -C /; " + fetch +
      "updates/zelvora-slave-update.tar.gz | tar -xzf - -C /usr/local/zelvora/tmp; "
      "chmod 755 /usr/local/zelvora/tmp/update/update; "
      "run /usr/local/zelvora/tmp/update/update ''; run systemctl restart zlvstack-nginx; "
      "run systemctl restart zlvstack-fpm7; ";
  // config-manager fails on an unknown repository, so the advanced virtualization release package
  // is installed before its exclude list is saved. The libguestfs repository is also written
  // before the install, since the exclude list hides those packages in appstream.
  const std::string centos_kvm =
      system_repos +
      "run dnf --assumeyes install centos-release-advanced-virtualization; "
      "run dnf --assumeyes module disable virt; run dnf --assumeyes config-manager --save " +
      exclude + "centos-advanced-virtualization; " + libguestfs_repo +
      "run dnf --assumeyes install dhcp-relay dhcp-server 'libguestfs-*' libguestfs libvirt "
      "lvm2 network-scripts perl-Sys-Guestfs python3-numpy qemu-kvm kernel-modules-extra; "
      "run systemctl start libvirtd; run systemctl enable libvirtd; " +
      kvm_tail;
  // Unlike in the CentOS script, libvirt is installed before the virt module is disabled:
  // afterwards dnf would filter AlmaLinux's libvirt out, as the repository test above shows.
  const std::string almalinux_kvm =
      system_repos +
      "run dnf --assumeyes install dhcp-relay dhcp-server kernel-modules-extra libvirt lvm2 "
      "network-scripts python3-numpy supermin qemu-kvm perl-hivex libvirt-daemon-kvm "
      "perl-Sys-Virt; run systemctl start libvirtd; run systemctl enable libvirtd; " +
      libguestfs_repo +
      "run dnf --assumeyes module disable virt; "
      "run dnf --assumeyes install 'libguestfs-*' libguestfs perl-Sys-Guestfs; " +
      kvm_tail;
  const std::string sql = "mysql -u root -pSecret1 paneldb -e ";
  // The old MariaDB configuration and data are removed before the server is installed, and the new
  // my.cnf includes /etc/my.cnf.d, so that zelvora.cnf takes effect at the restart. The database,
  // its tables and zelvora.conf are made before comm.php runs.
  const std::string management =
      system_repos + "run dnf --assumeyes install python3-numpy; " + panel_repo + firewall +
      "run dnf --assumeyes install rrdtool rrdtool-devel zlvstack-fpm7 zlvstack-letsencrypt "
      "zlvstack-nginx-legacy-master-config zlvstack-nginx-serial-console-config zlvstack-nginx "
      "zlvstack-php7 zlvstack-rrdtool zlvstack-rrdtool-devel zlvstack-ssh-websocket "
      "zlvmodule-hypervisor-metrics; " +
      php_link +
      "rm -rf /etc/my.cnf /root/.my.cnf /var/lib/mysql; "
      "printf '[client-server]\\n!includedir /etc/my.cnf.d\\n' > /etc/my.cnf; "
      "run dnf --assumeyes install mariadb-server; printf '[mysqld]\\nskip-networking\\n' > "
      "/etc/my.cnf.d/zelvora.cnf; run systemctl restart mariadb; run systemctl enable mariadb; "
      "run mysqladmin -u root password Secret1; "
      "run mysql -u root -pSecret1 -e 'create database paneldb'; " +
      sql + "'create table nodes (nodeid int); create table configuration (id int)'; " +
      "mkdir -p /usr/local/zelvora/includes /usr/local/zelvora/core; "
      "echo paneldb:root:Secret1:localhost:key > /usr/local/zelvora/includes/zelvora.conf; " +
      fetch + "install/zelvora-master-install.tar.gz | tar -xzf - -C /; " + fetch +
      "install/zelvora-bin-x86_64.tar.gz | tar -xzf - -C /usr/local/zelvora/core; " + fetch +
      "install/zelvora-bin-nvirt-x86_64.tar.gz | tar -xzf - -C /usr/local/zelvora/core; "
      "run systemctl restart zlvstack-nginx; run systemctl restart zlvstack-fpm7; "
      "run php /usr/local/zelvora/system/comm.php -d --comm=systemupdate; " +
      sql + "'update nodes set osversion = 8; update configuration set clientmobile = 0'; ";

  // One line for each unit in the order given at NodeCase::state, then getenforce. For example,
  // the fourth line is "disabled" because a KVM node never installs mariadb, and "Permissive"
  // follows from setenforce 0.
  const std::string kvm_enabled =
      "enabled\nenabled\nenabled\ndisabled\ninactive\ninactive\nPermissive\n";
  // The test parameter is an index into this list, so a case added here runs only if the Range of
  // the instantiation grows with it.
  return {
      {"AlmaLinux 8 KVM node", Os::kAlmaLinux8, "almalinux-release", almalinux_kvm, kvm_enabled},
      {"CentOS Stream 8 KVM node", Os::kCentOsStream8, "centos-stream-repos", centos_kvm,
       kvm_enabled},
      {"CentOS Linux 8 KVM node on AlmaLinux 8", Os::kAlmaLinux8, "centos-linux-repos", centos_kvm,
       kvm_enabled},
      {"AlmaLinux 8 management node", Os::kAlmaLinux8, "almalinux-release", management,
       "disabled\ndisabled\nenabled\nenabled\ninactive\nactive\nPermissive\n"},
  };
}

class NodeInstallationCallsTest : public E2eTest, public ::testing::WithParamInterface<int> {};

// On a fresh host of the installation's OS each call succeeds, and the host ends as
// the installation needs it.
TEST_P(NodeInstallationCallsTest, SucceedOnAFreshHost) {
  const NodeCase c = NodeCases()[static_cast<std::size_t>(GetParam())];
  host_.SetOs(c.os);
  host_.ServePanelRelease();
  // run stays silent on success, so stdout holds just the state lines. On failure it prints the
  // command with its captured output and exits the whole script with 1, so later calls are not
  // tried on a half-made host.
  const RunResult r = host_.Run(
      {"/bin/sh", "-c",
       "run() { out=$(\"$@\" 2>&1) || { echo \"failed: $*\"; echo \"$out\"; exit 1; }; }; "
       "RELEASE=" +
           c.release + "; " + c.calls +
           "systemctl is-enabled network libvirtd iptables mariadb 2>/dev/null; "
           "systemctl is-active firewalld NetworkManager; getenforce; nft list ruleset"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Every call succeeded; firewalld's rules are flushed.
  EXPECT_EQ(r.out, c.state);
}

// Range excludes its end, giving the indices 0 to 3 for the four cases.
INSTANTIATE_TEST_SUITE_P(Nodes, NodeInstallationCallsTest, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name =
                               NodeCases()[static_cast<std::size_t>(info.param)].name;
                           // GoogleTest does not accept spaces in parameter names, so "AlmaLinux 8
                           // KVM node" becomes "AlmaLinux8KVMnode". Names must stay distinct after
                           // this.
                           std::erase_if(name, [](char ch) {
                             // isalnum is undefined for negative values, which a plain char can
                             // hold, hence the cast.
                             return !std::isalnum(static_cast<unsigned char>(ch));
                           });
                           return name;
                         });

}  // namespace
}  // namespace zelvora::e2e
