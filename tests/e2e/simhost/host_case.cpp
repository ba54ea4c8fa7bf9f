/*
 * Builds on disk the case directory from which the sandbox later mounts a simulated host. MakeCase
 * lays out three trees: layer (files laid over the build machine's root), proc (replacements for
 * files of /proc) and state (what the stubs keep), and it ends with DescribeHost, which records
 * the OS and packages and adds their files. Paths to hide are only listed in a whiteouts file,
 * which the sandbox turns into whiteouts when it starts. The directory is the only state the
 * functions share. MakeCase needs a fresh one, while DescribeHost can run again on the same case
 * to change its OS or packages.
 */
#include "simhost/host_case.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace zelvora::simhost {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLibexecDir = "/usr/libexec/simhost";
// The stand-in client, linked at each host program's path.
constexpr std::string_view kStubPath = "/usr/libexec/simhost/stub";
// Beside the client on the host, as in the sources: the stand-in server, the stand-ins and
// their modules, and the file server.
constexpr std::string_view kStubModules[] = {
    "stub_server.py",     "stub.py",          "simhost_state.py", "simhost_packages.py",
    "simhost_datadir.py", "simhost_panel.py", "file_server.py"};
// A full path, since RunChecked uses execv, which does not search PATH.
constexpr std::string_view kPython = "/usr/bin/python3";
// Where the installer finds each host program of a minimal RHEL 8 host; the programs
// of other packages (virsh, mysqladmin, php, ...) appear when their package is installed.
constexpr std::string_view kStubLinks[] = {
    "/usr/bin/dnf",         "/usr/bin/rpm",
    "/usr/bin/systemctl",   "/usr/bin/journalctl",
    "/usr/sbin/sysctl",     "/usr/sbin/adduser",
    "/usr/sbin/getenforce", "/usr/sbin/setenforce",
    "/usr/sbin/nft",        "/usr/bin/systemd-detect-virt",
    "/usr/bin/uname",       "/usr/bin/clear",
};

constexpr std::string_view kAlmaLinux8 =
    "NAME=\"AlmaLinux\"\nVERSION=\"8.9 (Midnight Oncilla)\"\nID=\"almalinux\"\n"
    "ID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"8.9\"\nPLATFORM_ID=\"platform:el8\"\n"
    "PRETTY_NAME=\"AlmaLinux 8.9 (Midnight Oncilla)\"\nANSI_COLOR=\"0;34\"\n"
    "LOGO=\"fedora-logo-icon\"\nCPE_NAME=\"cpe:/o:almalinux:almalinux:8::baseos\"\n";
constexpr std::string_view kCentOsStream8 =
    "NAME=\"CentOS Stream\"\nVERSION=\"8\"\nID=\"centos\"\nID_LIKE=\"rhel fedora\"\n"
    "VERSION_ID=\"8\"\nPLATFORM_ID=\"platform:el8\"\nPRETTY_NAME=\"CentOS Stream 8\"\n"
    "ANSI_COLOR=\"0;31\"\nCPE_NAME=\"cpe:/o:centos:centos:8\"\n";
// Differs from CentOS Stream only in NAME and PRETTY_NAME; ID, VERSION_ID and CPE_NAME are equal,
// so code that tells the two apart has to look at the names.
constexpr std::string_view kCentOsLinux8 =
    "NAME=\"CentOS Linux\"\nVERSION=\"8\"\nID=\"centos\"\nID_LIKE=\"rhel fedora\"\n"
    "VERSION_ID=\"8\"\nPLATFORM_ID=\"platform:el8\"\nPRETTY_NAME=\"CentOS Linux 8\"\n"
    "ANSI_COLOR=\"0;31\"\nCPE_NAME=\"cpe:/o:centos:centos:8\"\n";
constexpr std::string_view kRockyLinux8 =
    "NAME=\"Rocky Linux\"\nVERSION=\"8.9 (Green Obsidian)\"\nID=\"rocky\"\n"
    "ID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"8.9\"\nPLATFORM_ID=\"platform:el8\"\n"
    "PRETTY_NAME=\"Rocky Linux 8.9 (Green Obsidian)\"\n";
constexpr std::string_view kAlmaLinux9 =
    "NAME=\"AlmaLinux\"\nVERSION=\"9.3 (Shamrock Pampas Cat)\"\nID=\"almalinux\"\n"
    "ID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\nPLATFORM_ID=\"platform:el9\"\n"
    "PRETTY_NAME=\"AlmaLinux 9.3 (Shamrock Pampas Cat)\"\n";

// One processor record, closed by its blank line. The vmx flag is what marks VT-x; without it the
// host would look unable to run KVM.
constexpr std::string_view kIntelCpuinfo =
    "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n"
    "model name\t: Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz\ncpu MHz\t\t: 2095.078\n"
    "cache size\t: 28160 KB\ncpu cores\t: 2\n"
    "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 "
    "clflush mmx fxsr sse sse2 ss ht syscall nx pdpe1gb rdtscp lm constant_tsc rep_good nopl "
    "xtopology cpuid tsc_known_freq pni pclmulqdq vmx ssse3 fma cx16 pcid sse4_1 sse4_2 "
    "x2apic movbe popcnt aes xsave avx f16c rdrand hypervisor lahf_lm abm 3dnowprefetch "
    "tpr_shadow vnmi flexpriority ept vpid avx512f avx512dq\n"
    "bogomips\t: 4190.15\naddress sizes\t: 46 bits physical, 48 bits virtual\n\n";
// The columns are name, size, use count, users, state and address. The counts fit together:
// kvm_intel uses kvm, and kvm uses irqbypass.
constexpr std::string_view kKvmModules =
    "kvm_intel 344064 0 - Live 0x0000000000000000\n"
    "kvm 958464 1 kvm_intel, Live 0x0000000000000000\n"
    "irqbypass 16384 1 kvm, Live 0x0000000000000000\n"
    "xfs 1531904 2 - Live 0x0000000000000000\n";
// About 3.70 GiB (3880504 / 1048576): MemTotal leaves out what the kernel reserves, so a machine
// with 4 GiB shows less.
constexpr unsigned long long kDefaultMemTotalKib = 3880504;
// The servers of a host with real packages, and where the panel's repository file
// (published under state/www/repo) points dnf for its packages.
constexpr int kMirrorPort = 18084;
// Has to differ from the mirror's port: the sandbox opens a listening socket for each server, and
// a second bind to a busy port ends its set-up.
constexpr int kLibguestfsPort = 18083;
constexpr std::string_view kPanelPackagesPath = "php7/centos/8";
// What the build machine's dnf and rpm keep that a fresh host has not.
constexpr std::string_view kHiddenPackageManagerPaths[] = {
    "/var/lib/dnf",  "/var/cache/dnf", "/etc/dnf/modules.d",
    "/etc/dnf/vars", "/var/lib/rpm",   "/root/.rpmdb",
};

// Read in both directions, by OsName and OsNamed, so each value and each name stands here once.
// The names are also directory names under packages_dir/roots; renaming one means renaming its
// directory.
constexpr std::pair<std::string_view, Os> kOsNames[] = {
    {"almalinux-8", Os::kAlmaLinux8},      {"centos-stream-8", Os::kCentOsStream8},
    {"centos-linux-8", Os::kCentOsLinux8}, {"rocky-linux-8", Os::kRockyLinux8},
    {"almalinux-9", Os::kAlmaLinux9},
};

constexpr std::string_view kSelinuxConfig =
    "# This file controls the state of SELinux on the system.\n"
    "# SELINUX= can take one of these three values:\n"
    "#     enforcing - SELinux security policy is enforced.\n"
    "#     permissive - SELinux prints warnings instead of enforcing.\n"
    "#     disabled - No SELinux policy is loaded.\n"
    "SELINUX=enforcing\n"
    "# SELINUXTYPE= can take one of these three values:\n"
    "#     targeted - Targeted processes are protected,\n"
    "#     minimum - Modification of targeted policy. Only selected processes are protected. \n"
    "#     mls - Multi Level Security protection.\n"
    "SELINUXTYPE=targeted\n";

}  // namespace

// Replaces whatever the file held. The mode is set in a separate step because the one given at
// creation is cut down by the umask.
void WriteWholeFile(const std::string& path, std::string_view content, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  // Closing comes before the check so that an error met while flushing the last buffer, such as a
  // full disk, is still reported.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// MemFree and MemAvailable follow from the total, the rest is fixed. For 3880504 they are 1940252
// (half) and 2910378 (three quarters); multiplying by 3 before dividing by 4 avoids losing a
// remainder early.
std::string MeminfoText(unsigned long long kib) {
  std::ostringstream s;
  s << "MemTotal:       " << kib << " kB\nMemFree:        " << kib / 2
    << " kB\nMemAvailable:   " << kib * 3 / 4 << " kB\nBuffers:            2104 kB\n"
    << "Cached:          512448 kB\nSwapTotal:       2097148 kB\nSwapFree:        2097148 kB\n";
  return s.str();
}

// The view points at a string constant, so it stays valid for the whole run. A new Os value needs
// an entry here too, or at() throws std::out_of_range.
std::string_view OsReleaseText(Os os) {
  static const std::map<Os, std::string_view> kReleases = {
      {Os::kAlmaLinux8, kAlmaLinux8},     {Os::kCentOsStream8, kCentOsStream8},
      {Os::kCentOsLinux8, kCentOsLinux8}, {Os::kRockyLinux8, kRockyLinux8},
      {Os::kAlmaLinux9, kAlmaLinux9},
  };
  return kReleases.at(os);
}

// The address and name are those the sandbox gives to eth0 and, by default, to the host; they
// change together.
constexpr std::string_view kHosts =
    "127.0.0.1   localhost localhost.localdomain localhost4 localhost4.localdomain4\n"
    "::1         localhost localhost.localdomain localhost6 localhost6.localdomain6\n"
    "192.0.2.10  node1.simhost.test node1\n";

// What this build machine may have that a fresh RHEL 8 host has not: earlier runs
// of the installer, the panel's folders, Debian's MariaDB data, clients and DHCP
// folder, libvirt, the iptables service's rules.
constexpr std::string_view kHiddenBuildMachinePaths[] = {
    "/var/log/zelvora",
    "/usr/local/zelvora",
    "/usr/local/zlvstack",
    "/usr/local/cpanel",
    "/usr/local/directadmin",
    "/root/skip_dependencies_install",
    "/usr/bin/php",
    "/var/lib/mysql",
    "/etc/my.cnf",
    "/etc/my.cnf.d",
    "/etc/mysql",
    "/run/mysqld",
    "/etc/dhcp",
    "/etc/dhcpd.conf",
    "/usr/bin/mysql",
    "/usr/bin/mysqladmin",
    "/usr/bin/mariadb",
    "/usr/bin/mariadb-admin",
    "/usr/bin/virsh",
    "/etc/libvirt",
    "/etc/sysconfig/iptables",
    "/etc/sysconfig/ip6tables",
};

// Only appends a line; the sandbox reads the list at its next start and skips a path that does not
// begin with "/". Unless the layer itself has the path, list it once and never together with one
// below it: the sandbox makes a device node for each entry, and that fails where a node already
// stands, there or at a parent.
void HidePath(const std::string& dir, std::string_view path) {
  std::ofstream list(dir + "/whiteouts", std::ios::app);
  list << path << "\n";
  if (!list) throw std::runtime_error("cannot write " + dir + "/whiteouts");
}

// No shell is involved, so arguments need no quoting, and argv[0] must be a path to the program.
// The child inherits the environment and the standard streams.
void RunChecked(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::execv(args[0], args.data());
    // Reached only when execv fails; the parent sees status 127 and throws. _exit skips the exit
    // handlers and stdio buffers copied from the parent, which would otherwise run or be written
    // twice.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means waiting again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // WEXITSTATUS has a meaning only after a normal exit, so that is tested first; death by a signal
  // counts as failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    throw std::runtime_error(line + " failed");
  }
}

std::string_view OsName(Os os) {
  for (const auto& [name, value] : kOsNames) {
    if (value == os) return name;
  }
  throw std::invalid_argument("unknown OS");
}

// Names match exactly, case included. An unknown one gives nullopt rather than an exception, which
// leaves the message to the caller.
std::optional<Os> OsNamed(std::string_view name) {
  for (const auto& [known, value] : kOsNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

void DescribeHost(const std::string& dir, Os os, const std::vector<std::string>& packages,
                  const std::string& stub_source, const std::string& packages_dir) {
  nlohmann::json host = {{"os", OsName(os)}, {"packages", packages}};
  // host.json has to be written first: the lay-out command is given only the case directory, so
  // the OS and packages reach it through that file. -I and -S keep the user's Python settings and
  // site packages out of the run.
  if (packages_dir.empty()) {
    WriteWholeFile(dir + "/state/host.json", host.dump() + "\n");
    RunChecked({std::string(kPython), "-IS", stub_source, "lay-out", dir});
    return;
  }
  // Both refusals come before the first write, so a rejected request leaves the case as it was.
  if (!packages.empty()) throw std::runtime_error("a host with real packages takes none besides");
  const std::string root = packages_dir + "/roots/" + std::string(OsName(os));
  if (!fs::is_directory(root)) throw std::runtime_error("no fresh host's packages in " + root);
  host["real_packages"] = true;
  WriteWholeFile(dir + "/state/host.json", host.dump() + "\n");
  // An earlier OS's files go: its repository files and package database, above all.
  for (const char* tree : {"/etc/yum.repos.d", "/var/lib/rpm"}) {
    // Copying alone would only add and overwrite, leaving files behind that the new OS does not
    // have. A tree that is absent is no error.
    fs::remove_all(dir + "/layer" + tree);
  }
  // Clears the way for the copy below: overwrite_existing covers regular files, but creating a
  // symlink fails where something already stands. Cutting off root's length keeps the leading
  // slash, so root + "/etc/x" maps to dir + "/layer/etc/x".
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = dir + "/layer" + entry.path().string().substr(root.size());
    if (entry.is_symlink()) fs::remove(path);
  }
  // Copies the contents of root, not the directory itself. Where the tree has a file that MakeCase
  // already wrote, the tree's version wins.
  fs::copy(root, dir + "/layer",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks |
               fs::copy_options::overwrite_existing);
}

// Only names the servers; starting them is up to the sandbox. For "/p" the result is (18084,
// "/p/mirror") and (18083, "/p/libguestfs").
std::vector<std::pair<int, std::string>> PackageServers(const std::string& packages_dir) {
  return {{kMirrorPort, packages_dir + "/mirror"}, {kLibguestfsPort, packages_dir + "/libguestfs"}};
}

// Links instead of copying, with the same relative path on both sides:
// state/www/repo/php7/centos/8 leads to panel/php7/centos/8 under packages_dir. That directory
// must be absolute, as a relative target would be resolved from the link's own place.
void PublishPanelPackages(const std::string& dir, const std::string& packages_dir) {
  const fs::path link = fs::path(dir) / "state/www/repo" / kPanelPackagesPath;
  fs::create_directories(link.parent_path());
  // Removes an earlier link, not the packages behind it, so publishing can be repeated; creating a
  // link over an existing one would fail.
  fs::remove_all(link);
  fs::create_directory_symlink(fs::path(packages_dir) / "panel" / kPanelPackagesPath, link);
}

// Needs a directory without an earlier case in it: the symlinks and plain file copies below throw
// when their target exists.
void MakeCase(const std::string& dir, Os os, const std::string& stub_source,
              const std::string& packages_dir) {
  for (const char* sub : {"layer", "proc", "state"}) fs::create_directories(dir + "/" + sub);
  // The stubs of every account's calls keep their state there: the panel's php
  // runs as the panel's account.
  fs::permissions(dir + "/state", fs::perms::all);
  const std::string layer = dir + "/layer";
  WriteWholeFile(layer + "/etc/os-release", OsReleaseText(os));
  WriteWholeFile(dir + "/proc/cpuinfo", kIntelCpuinfo);
  WriteWholeFile(dir + "/proc/meminfo", MeminfoText(kDefaultMemTotalKib));
  WriteWholeFile(dir + "/proc/modules", kKvmModules);
  WriteWholeFile(layer + "/etc/selinux/config", kSelinuxConfig);
  fs::create_directories(layer + "/etc/sysconfig");
  // Resolved from the link's own directory: /etc/sysconfig/../selinux/config is
  // /etc/selinux/config, both in the layer and in the mounted host.
  fs::create_symlink("../selinux/config", layer + "/etc/sysconfig/selinux");
  fs::create_directories(layer + "/etc/yum.repos.d");
  // Names resolve without waiting: the host's own name from the hosts file (as the
  // myhostname module would answer on RHEL), every other one is refused at once.
  WriteWholeFile(layer + "/etc/hosts", kHosts);
  WriteWholeFile(layer + "/etc/resolv.conf", "nameserver 127.0.0.1\noptions attempts:1\n");
  for (std::string_view path : kHiddenBuildMachinePaths) HidePath(dir, path);
  if (!packages_dir.empty()) {
    // The real dnf and rpm would otherwise read the build machine's package database, caches and
    // module settings.
    for (std::string_view path : kHiddenPackageManagerPaths) HidePath(dir, path);
  }

  const std::string libexec = layer + std::string(kLibexecDir);
  fs::create_directories(libexec);
  fs::copy_file(ZELVORA_E2E_STUB_CLIENT, layer + std::string(kStubPath));
  fs::permissions(layer + std::string(kStubPath), static_cast<fs::perms>(0755));
  for (std::string_view module : kStubModules) {
    // The modules are looked up beside stub_source, and the copies go beside the client, so the
    // set stays together in the host.
    const fs::path source = fs::path(stub_source).parent_path() / module;
    const std::string copy = libexec + "/" + std::string(module);
    fs::copy_file(source, copy);
    // The modules' bytecode, cached for every host of the build, stays valid for the copy.
    fs::last_write_time(copy, fs::last_write_time(source));
  }
  // With real packages, the host's programs come with them.
  for (std::string_view link :
       packages_dir.empty() ? std::span(kStubLinks) : std::span<const std::string_view>()) {
    const std::string path = layer + std::string(link);
    fs::create_directories(fs::path(path).parent_path());
    // The target is the client's path inside the host, not in the layer: layer/usr/bin/dnf points
    // to /usr/libexec/simhost/stub, which resolves properly only once the sandbox has made the
    // layer part of its root.
    fs::create_symlink(kStubPath, path);
  }
  // Comes last because it fills the layer and state directories made above. The empty list is the
  // only one a host with real packages accepts.
  DescribeHost(dir, os, {}, stub_source, packages_dir);
}

}  // namespace zelvora::simhost
