#include "support/node_steps.h"

#include <map>

#include "base/gotext.h"

namespace zelvora::e2e {
namespace {

using gotext::Quote;

constexpr std::string_view kRpmQuery =
    R"(-qa --qf \{"name": "%{NAME}", "version": "%{VERSION}", "release": "%{RELEASE}", "arch": "%{ARCH}"\},)";
constexpr std::string_view kExclude = "--setopt=*.exclude=libguestfs* perl-Sys-Guestfs* virt-v2v*";

// The runner's failure of a program run for its output.
std::string ExecFailure(const std::string& command_line) {
  return "failed " + Quote(command_line) + " with stdErr: " + Quote(kRefusal) +
         ", stdOut: \"\", exitStatus: exit status 1";
}

StepCall Exec(std::string program, std::string path, std::string args, std::string wrap) {
  const std::string line = path + " " + args;
  return {std::move(program), std::move(args), wrap + ExecFailure(line), "", ""};
}

// dnf's output streams into the log; its failure quotes the lines it printed.
StepCall Dnf(std::string args, std::string wrap = "") {
  args = "--assumeyes " + args;
  std::string message =
      wrap + "failed to execute " + Quote("dnf " + args) + " [refused]: exit status 1";
  return {"dnf", std::move(args), std::move(message), "", ""};
}

StepCall Rpm(std::string wrap) {
  return {
      "rpm", std::string(kRpmQuery),
      wrap + "failed to get list of rpm packages: " + ExecFailure("rpm " + std::string(kRpmQuery)),
      "", ""};
}

std::string SystemctlFailure(const std::string& args) {
  return "failed to execute 'systemctl " + args + "': " + ExecFailure("systemctl " + args);
}

StepCall Systemctl(std::string args, std::string wrap = "") {
  std::string message = wrap + SystemctlFailure(args);
  return {"systemctl", std::move(args), std::move(message), "", ""};
}

// A start or restart: the units' journal heads the failure.
StepCall SystemctlWithJournal(std::string args, const std::vector<std::string>& units,
                              std::string wrap = "") {
  std::string journal = "journalctl -n 30 --no-pager";
  for (const std::string& unit : units) journal += " --unit " + unit;
  std::string after = ": " + SystemctlFailure(args);
  return {"systemctl", std::move(args), std::move(wrap), std::move(after), std::move(journal)};
}

std::vector<StepCall> StartAndEnable(const std::string& unit, const std::string& wrap = "") {
  return {SystemctlWithJournal("start " + unit, {unit}, wrap), Systemctl("enable " + unit, wrap)};
}

std::vector<StepCall> Join(std::vector<std::vector<StepCall>> parts) {
  std::vector<StepCall> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::string kInstallFailed = "Failed to install dependencies: ";

StepExpectation SystemRepositories(const std::string& os_package) {
  const std::string plugins = "Failed to check if package \"dnf-plugins-core\" is installed: ";
  return {{"** Configuring System Repositories"},
          {Dnf("install " + os_package + " epel-release", kInstallFailed), Rpm(plugins),
           Dnf("install dnf-plugins-core", kInstallFailed),
           Dnf("config-manager --save " + std::string(kExclude) + " appstream")}};
}

StepExpectation KvmPackages(const std::string& packages) {
  return {{"** Installing KVM software"},
          Join({{Dnf("install " + packages, kInstallFailed)}, StartAndEnable("libvirtd")})};
}

std::map<std::string, StepExpectation, std::less<>> FreshHostSteps() {
  const std::string virt = "failed to disable module \"virt\": ";
  const std::string iptables = "Failed to install iptables: ";
  const std::string restart_iptables = "Failed to restart iptables: ";
  const std::string network_manager = "Failed to stop and disable service \"NetworkManager\": ";
  const std::string services = "Failed to restart services: ";
  return {
      {"CreateDirectories", {}},
      {"CreateVersionFiles", {}},
      {"DisableSelinux",
       {{"** Disabling Selinux"},
        {Exec("getenforce", "/usr/sbin/getenforce", "", "Failed to get the current Selinux mode: "),
         Exec("setenforce", "/usr/sbin/setenforce", "0",
              "Failed to change the current mode of Selinux: ")}}},
      {"AddLinuxUser",
       {{},
        {Exec("adduser", "/usr/sbin/adduser", "-d /usr/local/zelvora -s /sbin/nologin zelvora",
              "")}}},
      {"InstallSystemRepositoriesCentOs8", SystemRepositories("centos-linux-repos")},
      {"InstallSystemRepositoriesCentOsStream8", SystemRepositories("centos-stream-repos")},
      {"InstallSystemRepositoriesAlmaLinux8", SystemRepositories("almalinux-release")},
      {"DnfEnableRepo powertools", {{}, {Dnf("config-manager --enable powertools")}}},
      {"DnfEnableRepo epel", {{}, {Dnf("config-manager --enable epel")}}},
      {"InstallDependenciesCentOs8",
       {{"** Installing required packages"},
        Join({{Dnf("install bzip2 cronie curl glibc.i686 glib2 logrotate net-tools pbzip2 "
                   "python36 wget",
                   kInstallFailed)},
              StartAndEnable("crond")})}},
      {"InstallKVMRepositories",
       {{"** Configuring KVM Repositories"},
        {Dnf("install centos-release-advanced-virtualization", kInstallFailed),
         Dnf("module disable virt", virt),
         Rpm("Failed to check if package \"dnf-plugins-core\" is installed: "),
         Dnf("config-manager --save " + std::string(kExclude) +
             " centos-advanced-virtualization")}}},
      {"InstallKVMDependenciesCentOs8",
       KvmPackages("dhcp-relay dhcp-server libguestfs-* libguestfs libvirt lvm2 network-scripts "
                   "perl-Sys-Guestfs python3-numpy qemu-kvm kernel-modules-extra")},
      {"InstallKVMDependenciesAlmaLinux",
       KvmPackages("dhcp-relay dhcp-server kernel-modules-extra libvirt lvm2 network-scripts "
                   "python3-numpy supermin qemu-kvm perl-hivex libvirt-daemon-kvm perl-Sys-Virt")},
      {"InstallLibguestfsAlmaLinux",
       {{"** Installing libguestfs"},
        {Dnf("module disable virt", virt),
         Dnf("install libguestfs-* libguestfs perl-Sys-Guestfs", kInstallFailed)}}},
      {"InstallZelvoraYumRepos",
       {{"** Installing Zelvora yum repos", "Cleaning Dnf/Yum cache"},
        {Dnf("clean all", "Failed to clean Dnf/Yum cached data: "),
         Dnf("install zelvora-release", "failed to install dependencies: ")}}},
      {"DisableLibvirtNetworking",
       {{"** Disabling libvirt networking"},
        {Exec("virsh", "/usr/bin/virsh", "net-autostart --disable default",
              "Failed to disable autostart of default Libvirt network: ")}}},
      {"ConfigureFirewall",
       {{"** Configuring firewall"},
        Join({{Rpm("Failed to check if firewalld is installed: "),
               Systemctl("stop firewalld", "Failed to stop and disable firewalld: "),
               Systemctl("disable firewalld", "Failed to stop and disable firewalld: "),
               Exec("nft", "nft", "flush ruleset", "Failed to flush existing nftables ruleset: "),
               Dnf("install iptables-services", iptables + "failed to install dependencies: ")},
              StartAndEnable("iptables", iptables),
              {SystemctlWithJournal("restart iptables", {"iptables", "crond"}, restart_iptables),
               SystemctlWithJournal("restart crond", {"iptables", "crond"}, restart_iptables)}})}},
      {"InstallSlaveStack",
       {{"** Installing Zelvora stack components", "** Configuring Zelvora PHP "},
        Join({{Dnf("install zlvstack-php7 zlvstack-nginx-legacy-slave-config zlvstack-nginx "
                   "zlvstack-fpm7 rrdtool rrdtool-devel zlvstack-rrdtool zlvstack-rrdtool-devel "
                   "zlvmodule-hypervisor-metrics",
                   kInstallFailed)},
              StartAndEnable("zlvstack-fpm7")})}},
      {"ConfigureDHCPD",
       {{"** Symlinking DHCPD", "** Configuring DHCPD"},
        {SystemctlWithJournal("restart dhcpd", {"dhcpd"},
                              "Failed to restart service \"dhcpd\": ")}}},
      {"ConfigureNetworking",
       {{"** Configuring networking"},
        {Exec("sysctl", "sysctl", "net.ipv4.ip_forward=1", "Failed to apply sysctl settings: "),
         Rpm("Failed to check if package \"NetworkManager\" is installed: "),
         Systemctl("stop NetworkManager", network_manager),
         Systemctl("disable NetworkManager", network_manager),
         Systemctl("enable network", "Failed to enable service \"network\": ")}}},
      {"InstallSlaveSoftware",
       {{"** Downloading Zelvora", "** Installing Zelvora"},
        {Exec("update", "/usr/local/zelvora/tmp/update/update", "",
              "Failed to execute /usr/local/zelvora/tmp/update/update: "),
         SystemctlWithJournal("restart zlvstack-nginx", {"zlvstack-nginx", "zlvstack-fpm7"},
                              services),
         SystemctlWithJournal("restart zlvstack-fpm7", {"zlvstack-nginx", "zlvstack-fpm7"},
                              services)}}},
      {"PrepareAuthData", {{"** Generating authentication data"}, {}}},
  };
}

}  // namespace

StepExpectation ExpectedStep(const install::Sequence& /*sequence*/,
                             const install::SequenceStep& step) {
  static const auto steps = FreshHostSteps();
  const auto found = steps.find(step.name);
  if (found == steps.end()) return {{"<no expectation for " + std::string(step.name) + ">"}, {}};
  return found->second;
}

std::vector<std::string> ExpectedCalls(const install::Sequence& sequence) {
  std::vector<std::string> calls;
  for (const install::SequenceStep& step : sequence.steps) {
    for (const StepCall& call : ExpectedStep(sequence, step).calls) calls.push_back(call.Call());
  }
  return calls;
}

std::vector<std::string> ExpectedProgress(const install::Sequence& sequence) {
  std::vector<std::string> lines;
  for (const install::SequenceStep& step : sequence.steps) {
    for (const std::string& line : ExpectedStep(sequence, step).progress) lines.push_back(line);
  }
  return lines;
}

std::string KvmReport(std::string_view id, std::string_view key) {
  return "\nInstallation has been completed. Installation log: /var/log/zelvora/installer.log\n\n"
         "Add this hypervisor to your Zelvora master using the following details: \n\n"
         "ID Key: ..........  " +
         std::string(id) + "\nID Password: .....  " + std::string(key) +
         "\n\n"
         "IMPORTANT! You have to setup a network bridge before you can use KVM on this server\n"
         "Please see the following link: "
         "https://docs.test/Bridge%2Bconfiguration%2Bfor%2BKVM%2BSlave.html\n\n";
}

}  // namespace zelvora::e2e
