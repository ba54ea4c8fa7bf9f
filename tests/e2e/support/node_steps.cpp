/*
 * Builds from an installation sequence what a run on a simulated host is expected to do: the
 * program calls in order, the progress lines, and the failure text for a call that is refused.
 * Small helpers make one call each together with its failure, and ExpectedStep picks the calls and
 * lines of a step from the distribution's data, from facts about the node or from a fixed table.
 * Other functions string the steps of a sequence together, or lead from a sequence back to its
 * profile and to an OS that accepts it.
 */
#include "support/node_steps.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <set>
#include <stdexcept>

#include "base/gotext.h"
#include "host/os_release.h"
#include "install/profiles.h"
#include "settings/build_settings.h"

namespace zelvora::e2e {
namespace {

using gotext::Quote;

// Both the expected argument and the failure text are made from this one string, so they cannot
// drift apart. It is a raw string, so its backslashes and quotes are part of the argument.
constexpr std::string_view kRpmQuery =
    R"(-qa --qf \{"name": "%{NAME}", "version": "%{VERSION}", "release": "%{RELEASE}", "arch": "%{ARCH}"\},)";
// The asterisks are literal characters of the argument, which is why StepCall::Pattern has to
// bracket them before the call is used as a pattern.
constexpr std::string_view kExclude = "--setopt=*.exclude=libguestfs* perl-Sys-Guestfs* virt-v2v*";

// The runner's failure of a program run for its output.
std::string ExecFailure(const std::string& command_line) {
  // The refusal is quoted as the program's stderr; stdout is empty and the exit status is 1.
  return "failed " + Quote(command_line) + " with stdErr: " + Quote(kRefusal) +
         ", stdOut: \"\", exitStatus: exit status 1";
}

// `program` is the name the call is known by, while `path` is how the failure spells it:
// "getenforce" against "/usr/sbin/getenforce".
StepCall Exec(std::string program, std::string path, std::string args, std::string wrap) {
  // Built before `args` is moved from. With empty arguments the space remains, so the failure
  // names "/usr/sbin/getenforce " with a blank at the end.
  const std::string line = path + " " + args;
  return {std::move(program), std::move(args), wrap + ExecFailure(line), "", ""};
}

// dnf's output streams into the log; its failure quotes the lines it printed.
StepCall Dnf(std::string args, std::string wrap = "") {
  // The prefix belongs to the call and to its failure alike: "clean all" becomes "--assumeyes
  // clean all", and the message quotes "dnf --assumeyes clean all".
  args = "--assumeyes " + args;
  std::string message =
      wrap + "failed to execute " + Quote("dnf " + args) + " [refused]: exit status 1";
  return {"dnf", std::move(args), std::move(message), "", ""};
}

// The query has the same arguments wherever it is made, so only `wrap` tells which package check
// failed.
StepCall Rpm(std::string wrap) {
  return {
      "rpm", std::string(kRpmQuery),
      wrap + "failed to get list of rpm packages: " + ExecFailure("rpm " + std::string(kRpmQuery)),
      "", ""};
}

std::string SystemctlFailure(const std::string& args) {
  // The command appears twice, first in single quotes from the systemctl wrapper and then again in
  // the failure of the program run underneath.
  return "failed to execute 'systemctl " + args + "': " + ExecFailure("systemctl " + args);
}

StepCall Systemctl(std::string args, std::string wrap = "") {
  // The message has to be complete before the return statement moves `args` away.
  std::string message = wrap + SystemctlFailure(args);
  return {"systemctl", std::move(args), std::move(message), "", ""};
}

// A start or restart: the units' journal heads the failure.
StepCall SystemctlWithJournal(std::string args, const std::vector<std::string>& units,
                              std::string wrap = "") {
  // For the units zlvstack-nginx and zlvstack-fpm7 this gives "journalctl -n 30 --no-pager --unit
  // zlvstack-nginx --unit zlvstack-fpm7".
  std::string journal = "journalctl -n 30 --no-pager";
  for (const std::string& unit : units) journal += " --unit " + unit;
  std::string after = ": " + SystemctlFailure(args);
  // The failure is kept in two halves, `wrap` and `after`, with the journal command beside them,
  // because the journal's text is not known here.
  return {"systemctl", std::move(args), std::move(wrap), std::move(after), std::move(journal)};
}

std::vector<StepCall> StartAndEnable(const std::string& unit, const std::string& wrap = "") {
  // Only the start carries a journal command; a refused enable fails with the plain systemctl
  // text. Both share `wrap`.
  return {SystemctlWithJournal("start " + unit, {unit}, wrap), Systemctl("enable " + unit, wrap)};
}

// A call of a program run quietly (its arguments kept out of the log and its failure).
StepCall ExecQuiet(std::string program, std::string path, std::string args, std::string wrap) {
  // Names the path alone and uses single quotes throughout, unlike ExecFailure, so the arguments,
  // a password among them, do not show up in the expected message.
  std::string message = wrap + "failed '" + path + "' with stdErr: '" + std::string(kRefusal) +
                        "', stdOut: '', exitStatus: 'exit status 1'";
  return {std::move(program), std::move(args), std::move(message), "", ""};
}

// Keeps the order of the parts and of the calls within each, which is the order ExpectedCalls
// passes on. It lets a step mix single calls with the pair from StartAndEnable.
std::vector<StepCall> Join(std::vector<std::vector<StepCall>> parts) {
  std::vector<StepCall> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// InstallZelvoraYumRepos and the iptables part of ConfigureFirewall begin this text with a small
// "f", so they spell it out instead of using the constant.
const std::string kInstallFailed = "Failed to install dependencies: ";

// The package query stands before the install of dnf-plugins-core that it decides about. The last
// call has no prefix, so its failure begins with dnf's own text.
StepExpectation SystemRepositories(std::string_view os_package) {
  const std::string plugins = "Failed to check if package \"dnf-plugins-core\" is installed: ";
  return {{"** Configuring System Repositories"},
          {Dnf(fmt::format("install {} epel-release", os_package), kInstallFailed), Rpm(plugins),
           Dnf("install dnf-plugins-core", kInstallFailed),
           Dnf("config-manager --save " + std::string(kExclude) + " appstream")}};
}

// The packages are joined in the order of the span, so reordering the distribution's table changes
// the expected command line.
StepExpectation KvmPackages(std::span<const std::string_view> packages) {
  return {{"** Installing KVM software"},
          Join({{Dnf(fmt::format("install {}", fmt::join(packages, " ")), kInstallFailed)},
                StartAndEnable("libvirtd")})};
}

// Expectations that depend on neither the distribution's data nor the node's facts, keyed by step
// name. An empty entry is a step known to print nothing and call nothing, which differs from a
// missing one: ExpectedStep reports that as having no expectation.
std::map<std::string_view, StepExpectation> FreshHostSteps() {
  const std::string virt = "failed to disable module \"virt\": ";
  // Wrapped around further prefixes: a refused install reads "Failed to install iptables: failed
  // to install dependencies: failed to execute ...", while the start and enable calls add only
  // their systemctl text.
  const std::string iptables = "Failed to install iptables: ";
  // Also used for the restart of crond, and each of the two restarts asks for the journals of both
  // units. Only the systemctl command in the message tells them apart.
  const std::string restart_iptables = "Failed to restart iptables: ";
  // Shared by the stop and the disable call, so the prefix alone does not show which of them was
  // refused.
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
      {"CreateUseOpensslMarker", {}},
      {"InstallMNDependenciesCentOs8",
       {{"** Installing MN dependencies"}, {Dnf("install python3-numpy", kInstallFailed)}}},
      {"InstallMNStack",
       {{"** Installing Zelvora stack components", "** Configuring Zelvora PHP "},
        Join({{Dnf("install rrdtool rrdtool-devel zlvstack-fpm7 zlvstack-letsencrypt "
                   "zlvstack-nginx-legacy-master-config zlvstack-nginx-serial-console-config "
                   "zlvstack-nginx zlvstack-php7 zlvstack-rrdtool zlvstack-rrdtool-devel "
                   "zlvstack-ssh-websocket zlvmodule-hypervisor-metrics",
                   kInstallFailed)},
              StartAndEnable("zlvstack-fpm7")})}},
      // DbInstallEngine and DbPostInstallationChanges: see ExpectedStep.
      {"DbConfigure",
       {{},
        {ExecQuiet("mysqladmin", "/usr/bin/mysqladmin",
                   "-u root password " + std::string(kSecretArg),
                   "Failed to set password for MySQL user \"root\": ")}}},
      {"DbApplyInitialSchema", {}},
      {"InstallMNSoftware",
       {{"** Downloading Zelvora", "** Installing Zelvora", "** Installing updates"},
        {SystemctlWithJournal("restart zlvstack-nginx", {"zlvstack-nginx", "zlvstack-fpm7"},
                              services),
         SystemctlWithJournal("restart zlvstack-fpm7", {"zlvstack-nginx", "zlvstack-fpm7"},
                              services),
         Exec("php", "php", "/usr/local/zelvora/system/comm.php -d --comm=systemupdate",
              "Failed to install updates: ")}}},
  };
}

// Whether a data directory was found changes one progress line and none of the calls. "<time>"
// stands literally in the expectation, since the real name carries a time that differs from run to
// run.
StepExpectation DbInstallEngine(const NodeFacts& facts) {
  return {{"** Removing /etc/my.cnf", "** Removing /root/.my.cnf",
           facts.data_dir_found ? "** Moving /var/lib/mysql aside to <time>"
                                : "** Removing /var/lib/mysql",
           "** Create file /etc/my.cnf", "** Installing Mariadb",
           "** Create file /etc/my.cnf.d/zelvora.cnf"},
          {Dnf("install mariadb-server", "Failed to install mariadb-server: "),
           SystemctlWithJournal("restart mariadb", {"mariadb"}, "Failed to restart mariadb: "),
           Systemctl("enable mariadb", "Failed to enable mariadb: ")}};
}

// A value as the statements hold it: inside single quotes, escaped.
std::string Literal(std::string_view value) {
  std::string text;
  for (char ch : value) {
    // Puts a backslash before each quote and backslash, so that O'Neil becomes O\'Neil and the
    // value cannot end the quoted text early.
    if (ch == '\'' || ch == '\\') text += '\\';
    text += ch;
  }
  return text;
}

StepExpectation DbPostInstallationChanges(const install::Sequence& sequence,
                                          const NodeFacts& facts) {
  // A version given in the facts wins. Without one the host of the sequence decides: "8.9" on
  // AlmaLinux 8 and "8" on any other.
  const std::string version = !facts.os_version.empty()                        ? facts.os_version
                              : HostOsOf(sequence) == simhost::Os::kAlmaLinux8 ? "8.9"
                                                                               : "8";
  const std::string head = "** Executing query: ";
  // The statements show up as progress lines, and the step expects no program calls. The uneven
  // spacing in "nodeid ='1'" is part of the text, as is the missing WHERE of the last statement.
  return {{head + "UPDATE nodes SET ip = '" + Literal(facts.ip) + "' WHERE nodeid ='1'",
           head + "UPDATE nodes SET hostname = '" + Literal(facts.hostname) + "' WHERE nodeid ='1'",
           head + "UPDATE configuration SET clienttemplate2 = 'bootstrap'",
           head + "UPDATE configuration SET clientmobile = '0'",
           head + "UPDATE nodes SET osversion = '" + Literal(version) + "'"},
          {}};
}

}  // namespace

// Turns the arguments into a shell-style pattern that matches them literally, except that the
// secret may be anything. "install libguestfs-*" becomes "install libguestfs-[*]", so it no longer
// matches other package names.
std::string StepCall::Pattern() const {
  std::string pattern;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Tested before the single characters, so that the placeholder is replaced as a whole whatever
    // it consists of.
    if (std::string_view(args).substr(i).starts_with(kSecretArg)) {
      pattern += '*';
      // One less than the placeholder's length, because the loop's own increment takes the last
      // step.
      i += kSecretArg.size() - 1;
    } else if (args[i] == '*' || args[i] == '?' || args[i] == '[') {
      pattern += '[';
      pattern += args[i];
      pattern += ']';
    } else {
      pattern += args[i];
    }
  }
  return pattern;
}

StepExpectation ExpectedStep(const install::Sequence& sequence, const install::SequenceStep& step,
                             const NodeFacts& facts) {
  // The steps that read the distribution's data (pinned for each profile by the
  // sequence tables' unit test).
  const install::Distribution& os = sequence.distribution;
  // These three names come from the distribution's data, so they cannot be keys of the fixed table
  // and are compared first.
  if (step.name == os.repositories_step) return SystemRepositories(os.repositories_package);
  if (step.name == os.kvm_packages_step) return KvmPackages(os.kvm_packages);
  if (step.name == os.guestfs_step) {
    return {{"** Installing libguestfs"},
            {Dnf("module disable virt", "failed to disable module \"virt\": "),
             Dnf("install libguestfs-* libguestfs perl-Sys-Guestfs", kInstallFailed)}};
  }
  if (step.name == "DbInstallEngine") return DbInstallEngine(facts);
  if (step.name == "DbPostInstallationChanges") {
    return DbPostInstallationChanges(sequence, facts);
  }
  // Built on the first call and then shared; callers get a copy of the entry, so changing a result
  // does not touch the table.
  static const auto steps = FreshHostSteps();
  const auto found = steps.find(step.name);
  if (found == steps.end()) {
    // A step nobody described yields a progress line that carries its name, so a comparison shows
    // which step is missing instead of passing with an empty expectation.
    return {{"<no expectation for " + std::string(step.name) + ">"}, {}};
  }
  return found->second;
}

// Lists the queries made about what the steps set up: step by step, with packages before services
// before kernel parameters. Repeated names are asked about once, at their first mention.
std::vector<std::string> ReceiptCalls(const install::Sequence& sequence) {
  std::vector<std::string> calls;
  bool packages = false;
  std::set<std::string> services;
  std::set<std::string> parameters;
  for (const install::SequenceStep& step : sequence.steps) {
    const install::SetsUp& up = step.sets_up;
    for (std::string_view name : up.packages) {
      // One rpm query lists all packages, so the flag lets only the first plain name add it. A
      // name with an asterisk does not ask for the query by itself.
      if (name.find('*') != std::string_view::npos || packages) continue;
      packages = true;
      calls.push_back("rpm " + std::string(kRpmQuery));
    }
    for (std::string_view name : up.services) {
      // emplace reports whether the name is new. If two steps both name crond, the first adds its
      // is-enabled and is-active calls and the second adds nothing.
      if (!services.emplace(name).second) continue;
      calls.push_back(fmt::format("systemctl is-enabled {}", name));
      calls.push_back(fmt::format("systemctl is-active {}", name));
    }
    for (std::string_view name : up.kernel_parameters) {
      if (parameters.emplace(name).second) calls.push_back(fmt::format("sysctl -n {}", name));
    }
  }
  return calls;
}

std::vector<std::string> ExpectedCalls(const install::Sequence& sequence) {
  std::vector<std::string> calls;
  for (const install::SequenceStep& step : sequence.steps) {
    // Passes no facts, because they change progress lines only; the calls of a step are the same
    // with or without them.
    for (const StepCall& call : ExpectedStep(sequence, step).calls) calls.push_back(call.Call());
  }
  // The queries of the receipt come after the calls of all steps, so they cannot be merged into
  // the loop above.
  const std::vector<std::string> receipt = ReceiptCalls(sequence);
  calls.insert(calls.end(), receipt.begin(), receipt.end());
  return calls;
}

std::vector<std::string> ExpectedProgress(const install::Sequence& sequence,
                                          const NodeFacts& facts) {
  std::vector<std::string> lines;
  for (const install::SequenceStep& step : sequence.steps) {
    for (const std::string& line : ExpectedStep(sequence, step, facts).progress) {
      lines.push_back(line);
    }
  }
  return lines;
}

const install::Sequence& SequenceFor(std::string_view profile) {
  const install::OsProfile* row = install::FindProfile(profile);
  // A wrong profile name in a test ends in an exception here, before the null pointer could be
  // used.
  if (row == nullptr) throw std::logic_error("no sequence for " + std::string(profile));
  return row->sequence;
}

std::string_view ProfileOf(const install::Sequence& sequence) {
  for (const install::OsProfile& row : install::SupportedOsProfiles()) {
    // Compares names, not addresses, so a copy of a sequence is recognised too. If several
    // profiles share one sequence name, the first row is returned.
    if (row.sequence.name == sequence.name) return row.profile_tech_name;
  }
  throw std::logic_error("no profile for " + std::string(sequence.name));
}

std::vector<std::string> PreCheckCalls(const install::Sequence& sequence) {
  // Made before any step, so they are not part of ExpectedCalls. A management node expects five
  // calls in all, the three here and the rpm query twice.
  std::vector<std::string> calls = {"clear", "uname -r", "systemd-detect-virt"};
  // Whether the database server's packages are installed, one query each.
  if (IsMnNode(sequence)) calls.insert(calls.end(), 2, "rpm " + std::string(kRpmQuery));
  return calls;
}

// Brings recorded calls into the form of the expected ones: the generated password after the fixed
// prefix is replaced by the placeholder that the DbConfigure step holds. Other calls pass
// unchanged.
std::vector<std::string> MaskedCalls(std::vector<std::string> calls) {
  constexpr std::string_view kPasswordChange = "mysqladmin -u root password ";
  for (std::string& call : calls) {
    if (call.starts_with(kPasswordChange)) {
      call = std::string(kPasswordChange) + std::string(kSecretArg);
    }
  }
  return calls;
}

// Rests on the naming of the profiles: the "-mn" ending is the only sign used, and it decides
// whether the database is queried and compared.
bool IsMnNode(const install::Sequence& sequence) { return ProfileOf(sequence).ends_with("-mn"); }

namespace {

// NAME and VERSION_ID of the simulated OS, read as the installer reads them.
host::OsRelease ReleaseOf(simhost::Os os) {
  // The reader takes a path, so the text goes into a memory file that is reached through
  // /proc/self/fd, with nothing to remove afterwards.
  const int fd = ::memfd_create("os-release", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  const std::string_view text = simhost::OsReleaseText(os);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // Opening the /proc path gives a new file description that starts at offset 0, so no rewind is
  // needed after the write. The descriptor must stay open until the read is done, because the path
  // leads through it.
  const host::OsReleaseResult read = host::ReadOsRelease("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  // A short write is reported only here, after the close, so that neither failure leaves the
  // descriptor open.
  if (!written || read.error) throw std::runtime_error("cannot read the simulated os-release");
  return read.release;
}

}  // namespace

simhost::Os HostOsOf(const install::Sequence& sequence) {
  const std::string_view profile = ProfileOf(sequence);
  // The order is a preference: the first OS that fits is returned, so a profile offered on both
  // AlmaLinux 8 and Rocky Linux 8 gets AlmaLinux 8.
  for (const simhost::Os os :
       {simhost::Os::kAlmaLinux8, simhost::Os::kCentOsStream8, simhost::Os::kCentOsLinux8,
        simhost::Os::kRockyLinux8, simhost::Os::kAlmaLinux9}) {
    const host::OsRelease release = ReleaseOf(os);
    // An OS for which no profiles come back is passed over rather than treated as an error.
    const auto fitting = install::GetCurrentOsProfiles(release.name, release.version_id);
    if (!fitting) continue;
    for (const install::OsProfile& row : *fitting) {
      // A row with an end-of-life message does not count as a fit, so the search goes on to the
      // next OS.
      if (row.profile_tech_name == profile && row.eol_message.empty()) return os;
    }
  }
  // A profile whose own distribution is refused outright installs by its name
  // on a host of a current one.
  return simhost::Os::kAlmaLinux8;
}

std::string KvmReport(std::string_view id, std::string_view key) {
  // Joined by plain concatenation, not a format call, so the "%2B" in the link stays as written
  // and `id` and `key` appear exactly as given.
  return "\nInstallation has been completed. Installation log: /var/log/zelvora/installer.log\n\n"
         "Add this hypervisor to your Zelvora master using the following details: \n\n"
         "ID Key: ..........  " +
         std::string(id) + "\nID Password: .....  " + std::string(key) +
         "\n\n"
         "IMPORTANT! You have to setup a network bridge before you can use KVM on this server\n"
         "Please see the following link: "
         "https://docs.test/Bridge%2Bconfiguration%2Bfor%2BKVM%2BSlave.html\n\n";
}

std::string MnReport(std::string_view ip) {
  // Copied into a string because a string_view cannot be added to one with +; the address is
  // needed three times below.
  const std::string at(ip);
  return "\n Installation has been completed. Installation log: /var/log/zelvora/installer.log\n\n"
         " Zelvora UI Login Information:: \n\n"
         " Admin Area Standard Port (SSL) .... : https://" +
         at + "/admincp\n Admin Area Custom Port (SSL) ...... : https://" + at +
         ":5656/admincp\n Client Area Custom Port (SSL) ..... : https://" + at +
         ":5656\n Admin Username ...... : " + std::string(settings::kAdminUsername) +
         "\n Admin Password ...... : " + std::string(settings::kAdminPassword) +
         "\n\n It is advised that you change the default admin password on your first login\n\n"
         " To generate a free signed SSL certificate for your domain using the Lets Encrypt "
         "service,\n run the following: /usr/local/zlvstack/letsencrypt/letsencrypt -i\n"
         " The domain name must already resolve to the servers IP-address\n\n"
         " Thank you for choosing Zelvora\n\n";
}

}  // namespace zelvora::e2e
