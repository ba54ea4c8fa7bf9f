#include "support/sim_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace zelvora::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::chrono::seconds kRunTimeLimit{120};
constexpr std::string_view kStubPath = "/usr/libexec/simhost/stub";
// Where the installer finds each host program on RHEL 8.
constexpr std::string_view kStubLinks[] = {
    "/usr/bin/dnf",        "/usr/bin/rpm",        "/usr/bin/systemctl",
    "/usr/bin/journalctl", "/usr/sbin/sysctl",    "/usr/sbin/adduser",
    "/usr/sbin/getenforce", "/usr/sbin/setenforce", "/usr/bin/virsh",
    "/usr/sbin/nft",       "/usr/bin/systemd-detect-virt", "/usr/bin/uname",
    "/usr/bin/clear",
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
constexpr std::string_view kKvmModules =
    "kvm_intel 344064 0 - Live 0x0000000000000000\n"
    "kvm 958464 1 kvm_intel, Live 0x0000000000000000\n"
    "irqbypass 16384 1 kvm, Live 0x0000000000000000\n"
    "xfs 1531904 2 - Live 0x0000000000000000\n";
constexpr unsigned long long kDefaultMemTotalKib = 3880504;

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

void WriteWhole(const std::string& path, std::string_view content, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
  fs::permissions(path, static_cast<fs::perms>(mode));
}

std::string MeminfoText(unsigned long long kib) {
  std::ostringstream s;
  s << "MemTotal:       " << kib << " kB\nMemFree:        " << kib / 2
    << " kB\nMemAvailable:   " << kib * 3 / 4 << " kB\nBuffers:            2104 kB\n"
    << "Cached:          512448 kB\nSwapTotal:       2097148 kB\nSwapFree:        2097148 kB\n";
  return s.str();
}

// Drains the child's output streams while feeding its input, within the time limit.
RunResult Communicate(pid_t pid, int in, int out, int err, std::string_view input) {
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
  std::size_t written = 0;
  if (input.empty()) {
    ::close(in);
    in = -1;
  }
  while (out >= 0 || err >= 0) {
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the program ran longer than " << kRunTimeLimit.count() << "s: killed";
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out : err;
      if (fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
      }
    }
    if (in >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::write(in, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        ::close(in);
        in = -1;
      }
    }
  }
  for (int fd : {in, out, err}) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

SimHost::SimHost() {
  for (const char* sub : {"layer", "proc", "state"}) fs::create_directory(dir_.Join(sub));
  SetOs(Os::kAlmaLinux8);
  SetCpuinfo(kIntelCpuinfo);
  SetMemTotalKib(kDefaultMemTotalKib);
  SetProcModules(kKvmModules);
  AddFile("/etc/selinux/config", kSelinuxConfig);
  fs::create_directories(dir_.Join("layer/etc/sysconfig"));
  fs::create_symlink("../selinux/config", dir_.Join("layer/etc/sysconfig/selinux"));
  AddDir("/etc/yum.repos.d");
  WriteStubs();
}

std::string SimHost::Unavailable() {
  if (::geteuid() != 0) return "the simulated host needs root (namespaces, mounts, chroot)";
  return "";
}

void SimHost::SetOs(Os os) {
  static const std::map<Os, std::string_view> kReleases = {
      {Os::kAlmaLinux8, kAlmaLinux8},   {Os::kCentOsStream8, kCentOsStream8},
      {Os::kCentOsLinux8, kCentOsLinux8}, {Os::kRockyLinux8, kRockyLinux8},
      {Os::kAlmaLinux9, kAlmaLinux9},
  };
  SetOsRelease(kReleases.at(os));
}

void SimHost::SetOsRelease(std::string_view text) { AddFile("/etc/os-release", text); }

void SimHost::SetCpuinfo(std::string_view text) { WriteWhole(dir_.Join("proc/cpuinfo"), text); }

void SimHost::SetMemTotalKib(unsigned long long kib) {
  WriteWhole(dir_.Join("proc/meminfo"), MeminfoText(kib));
}

void SimHost::SetProcModules(std::string_view text) {
  WriteWhole(dir_.Join("proc/modules"), text);
}

void SimHost::RemoveProcModules() { fs::remove(dir_.Join("proc/modules")); }

void SimHost::AddFile(std::string_view path, std::string_view content, mode_t mode) {
  WriteWhole(dir_.Join("layer") + std::string(path), content, mode);
}

void SimHost::AddDir(std::string_view path) {
  fs::create_directories(dir_.Join("layer") + std::string(path));
}

void SimHost::AddStubRule(const StubRule& rule) {
  rules_.push_back(rule);
  Json rules = Json::array();
  for (const StubRule& r : rules_) {
    Json entry = {{"program", r.program}, {"args", r.args},   {"status", r.status},
                  {"stdout", r.out},      {"stderr", r.err}};
    if (r.times >= 0) entry["times"] = r.times;
    rules.push_back(entry);
  }
  WriteJson("rules.json", rules.dump(1));
}

void SimHost::AddPackages(const std::vector<std::string>& names) {
  extra_packages_.insert(extra_packages_.end(), names.begin(), names.end());
  WriteJson("packages-added.json", Json(extra_packages_).dump());
}

void SimHost::HoldPort(int port) { ports_.push_back(port); }

void SimHost::Serve(int port, std::string_view directory) {
  servers_.emplace_back(port, std::string(directory));
}

void SimHost::WriteStubs() {
  const std::string stub = dir_.Join("layer") + std::string(kStubPath);
  fs::create_directories(fs::path(stub).parent_path());
  fs::copy_file(ZELVORA_E2E_STUB_SOURCE, stub);
  fs::permissions(stub, static_cast<fs::perms>(0755));
  for (std::string_view link : kStubLinks) {
    const std::string path = dir_.Join("layer") + std::string(link);
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(kStubPath, path);
  }
}

void SimHost::WriteJson(std::string_view name, const std::string& text) const {
  WriteWhole(dir_.Join("state/") + std::string(name), text);
}

RunResult SimHost::RunInstaller(const std::vector<std::string>& args, std::string_view input) {
  std::vector<std::string> argv = {ZELVORA_INSTALLER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, input);
}

RunResult SimHost::Run(const std::vector<std::string>& argv, std::string_view input) {
  std::vector<std::string> launcher = {ZELVORA_SIMHOST_BINARY, "--case", dir()};
  for (int port : ports_) launcher.insert(launcher.end(), {"--listen", std::to_string(port)});
  for (const auto& [port, directory] : servers_) {
    launcher.insert(launcher.end(), {"--serve", std::to_string(port) + "=" + directory});
  }
  launcher.push_back("--");
  launcher.insert(launcher.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& a : launcher) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The sandbox must not outlive the test process, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(args[0], args.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  return Communicate(pid, in[1], out[0], err[0], input);
}

std::vector<std::string> SimHost::Calls() const {
  std::vector<std::string> calls;
  std::ifstream log(dir_.Join("state/calls.jsonl"));
  for (std::string line; std::getline(log, line);) {
    std::string joined;
    for (const Json& word : Json::parse(line)) {
      joined += (joined.empty() ? "" : " ") + word.get<std::string>();
    }
    calls.push_back(joined);
  }
  return calls;
}

std::string SimHost::Changed(std::string_view host_path) const {
  return dir_.Join("upper") + std::string(host_path);
}

std::string SimHost::ReadChanged(std::string_view host_path) const {
  return testing::ReadFile(Changed(host_path));
}

std::string SimHost::InstallLog() const { return ReadChanged("/var/log/zelvora/installer.log"); }

}  // namespace zelvora::e2e
