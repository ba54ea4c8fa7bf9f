/*
 * Decides whether a host can take the installation, by looking at its user, paths, kernel,
 * virtualization, ports, memory and packages. The checks that read /proc or run a reporting
 * program hand the whole outcome, failure included, to a rule, so the rule decides whether an
 * unreadable source passes or refuses the host. The kernel and virtualization type rules let a
 * failed run pass, while the /proc rules return the read error. The port check is the one that
 * acts on the host: text becomes a number, then a socket that is bound, listened on and closed.
 * The checks keep no state between them, so nothing here depends on their order.
 */
#include "install/checks.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include "base/gotext.h"
#include "fs/files.h"
#include "fs/logged_fd.h"
#include "install/identity.h"
#include "logger/logger.h"
#include "pkgmgr/rpm.h"

namespace zelvora::install {
namespace {

constexpr std::string_view kDnfPath = "/usr/bin/dnf";
constexpr std::string_view kCpanelPath = "/usr/local/cpanel";
constexpr std::string_view kDirectAdminPath = "/usr/local/directadmin";
constexpr std::string_view kCpuinfoPath = "/proc/cpuinfo";
constexpr std::string_view kModulesPath = "/proc/modules";
constexpr std::string_view kMeminfoPath = "/proc/meminfo";

constexpr std::string_view kOvhKernelMarker = "-ovh-";
// Compared as whole words, so a type that merely contains one of these is refused. "none" is what
// systemd-detect-virt prints on bare metal, so dropping it could refuse physical servers. The
// refusal message is built from this same list.
const std::vector<std::string> kSupportedVirtualizations = {
    "qemu", "kvm", "microsoft", "oracle", "vmware", "openvz", "parallels", "none"};

// Strips newlines only, so spaces and carriage returns stay. The result is a view into the
// caller's text and must not outlive it.
std::string_view TrimRightNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

std::string_view TrimNewlines(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  return TrimRightNewlines(s);
}

// A plain substring test without word boundaries: the part may sit anywhere in the text, on any
// line.
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The port of a listening address the way the system has always read it: an
// optional sign and decimal digits; an empty text is port 0 (any free port).
Result<int> ParsePort(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // True for no digits at all, so "", "+" and "-" all get through and become port 0.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Service names are not looked up: every port the installer checks is a number.
    return Fail(fmt::format("listen tcp: lookup tcp/{}: unknown port", text));
  }
  constexpr int kMaxPort = 0xFFFF;
  long value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Stopping at the first value above 65535 keeps a long digit string from overflowing:
    // "99999999999" leaves the loop at 99999 and is refused below.
    if (value > kMaxPort) break;
  }
  // "-0" is still port 0, while "-80" is refused as out of range, with the same message as
  // "70000".
  if (value > kMaxPort || (negative && value != 0)) {
    return Fail(fmt::format("listen tcp: address {}: invalid port", text));
  }
  return static_cast<int>(value);
}

// The errno arrives by value, so callers must pass it before another call can change it. It goes
// into the text and also into the Error itself.
Error ListenError(int port, std::string_view syscall, int err) {
  return Error(fmt::format("listen tcp :{}: {}: {}", port, syscall, gotext::ErrnoText(err)),
               ErrorKind::kGeneric, err);
}

// A TCP socket for all local addresses: IPv6 accepting IPv4 too where the
// host has IPv6, plain IPv4 otherwise.
Result<fs::LoggedFd> OpenAnyAddressSocket(int port, sockaddr_storage& address, socklen_t& length) {
  // Zeroes the whole storage, because the branches below set only family, address and port; flow
  // label and scope id must be zero for bind.
  address = {};
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    fs::LoggedFd socket(fd, "listening socket");
    const int off = 0;
    // The default for this option is a system setting, so it is switched off explicitly, and
    // before bind, after which it can no longer be changed. Left on, a port held only by an IPv4
    // listener could look free.
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
      return std::unexpected(ListenError(port, "setsockopt", errno));
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    // bind must get the size of the address family in use, not that of sockaddr_storage, hence the
    // separate length.
    length = sizeof(sockaddr_in6);
    return socket;
  }
  // Only a host without IPv6 falls back to IPv4. Other failures, such as running out of
  // descriptors, are reported, since they say nothing about IPv6.
  if (errno != EAFNOSUPPORT) return std::unexpected(ListenError(port, "socket", errno));
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(ListenError(port, "socket", errno));
  auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
  in4->sin_family = AF_INET;
  in4->sin_addr.s_addr = htonl(INADDR_ANY);
  in4->sin_port = htons(static_cast<std::uint16_t>(port));
  length = sizeof(sockaddr_in);
  return fs::LoggedFd(fd, "listening socket");
}

// Listens at the port on all addresses and closes the socket again.
Status ListenAndClose(const std::string& port_text) {
  const Result<int> port = ParsePort(port_text);
  if (!port) return std::unexpected(port.error());
  sockaddr_storage address;
  socklen_t length = 0;
  Result<fs::LoggedFd> socket = OpenAnyAddressSocket(*port, address, length);
  if (!socket) return std::unexpected(socket.error());
  const int fd = socket->get();
  // Set on every listener, so that connections of an earlier server still in
  // TIME_WAIT do not make a free port look busy.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return std::unexpected(ListenError(*port, "setsockopt", errno));
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return std::unexpected(ListenError(*port, "bind", errno));
  }
  // bind alone doesn't settle it: Linux can let two SO_REUSEADDR sockets bind one port while
  // neither listens, so a conflict may first show up here.
  if (::listen(fd, SOMAXCONN) != 0) return std::unexpected(ListenError(*port, "listen", errno));
  fs::CloseWrapper(*socket);
  return {};
}

Status FailIfExists(std::string_view path, std::string message) {
  if (fs::Exists(path)) return Fail(std::move(message));
  return {};
}

Result<std::uint64_t> TotalMemory() {
  const Result<std::string> meminfo = fs::ReadWholeFile(std::string(kMeminfoPath));
  if (!meminfo) return std::unexpected(meminfo.error());
  return TotalMemoryFromMeminfo(*meminfo);
}

std::unexpected<Error> UnreadableMemTotal(std::string_view line) {
  return Fail(fmt::format("failed to query total memory: unreadable MemTotal line {} in {}",
                          gotext::Quote(line), kMeminfoPath));
}

// Splits on runs of blanks, so leading, trailing and repeated ones give no empty fields: "
// 16318412 kB" gives "16318412" and "kB". The last field ends at npos, which the min turns into
// the line's length. The fields are views into the line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  constexpr std::string_view kBlanks = " \t";
  std::size_t pos = line.find_first_not_of(kBlanks);
  while (pos != std::string_view::npos) {
    const std::size_t end = std::min(line.find_first_of(kBlanks, pos), line.size());
    fields.push_back(line.substr(pos, end - pos));
    pos = line.find_first_not_of(kBlanks, end);
  }
  return fields;
}

constexpr std::string_view kMemTotalKey = "MemTotal:";

// "MemTotal:       16318412 kB" in bytes.
Result<std::uint64_t> MemTotalBytes(std::string_view line) {
  // The caller must have matched the key already; substr throws on a line shorter than it.
  const std::vector<std::string_view> fields = Fields(line.substr(kMemTotalKey.size()));
  if (fields.size() != 2 || fields[1] != "kB") return UnreadableMemTotal(line);
  const char* first = fields[0].data();
  const char* last = first + fields[0].size();
  std::uint64_t kib = 0;
  const auto [ptr, ec] = std::from_chars(first, last, kib);
  // The number must fill the field, so "12x" and "-5" are unreadable. On overflow from_chars still
  // moves past all the digits, so a well-formed but huge number goes on to the clearer message
  // below.
  if (ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return UnreadableMemTotal(line);
  }
  // The largest count that can be multiplied by 1024 without wrapping is 18014398509481983. A
  // wrapped product would look like a small memory size. The usual case: 16318412 kB gives
  // 16710053888 bytes.
  constexpr std::uint64_t kMaxKib = std::numeric_limits<std::uint64_t>::max() / 1024;
  if (ec == std::errc::result_out_of_range || kib > kMaxKib) {
    return Fail(fmt::format(
        "failed to query total memory: MemTotal of {} kB in {} is beyond a 64-bit byte count",
        fields[0], kMeminfoPath));
  }
  return kib * 1024;
}

}  // namespace

Status CheckIsRoot() {
  // The real id: a set-user-id copy started by someone else is still refused.
  if (::getuid() != 0) return Fail("the installer was executed under a non-root user");
  return {};
}

Status CheckAlreadyInstalled() {
  return FailIfExists(kInstalledMarkerPath,
                      fmt::format("{} is already installed in {}", kProductName, kPanelHome));
}

Status CheckOsSupported() { return OsSupportedRule(host::GetOsRelease(), SupportedOsProfiles()); }

Status CheckKernelSupported(proc::Runner& runner) {
  return KernelSupportedRule(runner.Run({.program = "uname", .args = {"-r"}}).output);
}

Status CheckVirtualizationSupported(proc::Runner& runner) {
  return VirtualizationSupportedRule(runner.Run({.program = "systemd-detect-virt"}).output);
}

Status CheckDnfInstalled() {
  if (!fs::Exists(kDnfPath)) return Fail("Dnf not found. You must install dnf first");
  return {};
}

Status CheckCpanelNotInstalled() {
  return FailIfExists(
      kCpanelPath,
      fmt::format("cPanel is found in /usr/local/cpanel on this server. {} can't be installed on "
                  "the cPanel server",
                  kProductName));
}

Status CheckDirectAdminNotInstalled() {
  return FailIfExists(kDirectAdminPath,
                      fmt::format("DirectAdmin is found in /usr/local/directadmin on this server. "
                                  "{} can't be installed on the DirectAdmin server",
                                  kProductName));
}

Status CheckVirtualizationAvailable() {
  return VirtualizationAvailableRule(fs::ReadWholeFile(std::string(kCpuinfoPath)));
}

Status CheckKvmModules() { return KvmModulesRule(fs::ReadWholeFile(std::string(kModulesPath))); }

// Each socket is closed before the next port is tried, so a port listed twice doesn't collide with
// itself. An empty list passes.
Status CheckFreePorts(const std::vector<std::string>& ports) {
  for (const std::string& port : ports) {
    if (Status free = ListenAndClose(port); !free) {
      return Fail(
          fmt::format("failed to check TCP port {} is free: {}", port, free.error().message()));
    }
  }
  return {};
}

Status CheckTotalMemory(std::uint64_t minimum_memory_required_kvm) {
  return TotalMemoryRule(TotalMemory(), minimum_memory_required_kvm);
}

Status CheckDbEngineInstalled(proc::Runner& runner, std::string_view pkg) {
  // Three outcomes: an error means the query failed and is wrapped with the package name, true
  // refuses the host, and false alone passes.
  const Result<bool> installed = pkgmgr::PackageIsInstalled(runner, pkg);
  if (!installed) {
    return WrapFail(fmt::format("Failed to check if {} is installed", pkg), installed.error());
  }
  if (*installed) {
    return Fail(fmt::format(
        "In order to install {} management node please remove RPM-package {} and restart the "
        "installation",
        kProductName, pkg));
  }
  return {};
}

Status OsSupportedRule(const host::OsReleaseResult& read, const std::vector<OsProfile>& table) {
  const host::OsRelease& os = read.release;
  // Logged before the outcome is tested, so a failed read shows what was found.
  logger::Get().log.Info(
      fmt::format("Detected OS: {} {}", gotext::Quote(os.name), gotext::Quote(os.version_id)));
  if (read.error) return WrapFail("failed to read the OS release version", *read.error);
  bool supported = false;
  // A fitting version doesn't end the walk, since a later row with the same name may carry an
  // end-of-life message, and that refusal wins over an earlier match. Names must be equal exactly,
  // and an empty table supports nothing.
  for (const OsProfile& profile : table) {
    if (profile.os_name != os.name) continue;
    if (ProfileFitsVersion(profile, os.version_id)) supported = true;
    // An end-of-life distribution is refused whatever its version.
    if (!profile.eol_message.empty()) return Fail(profile.eol_message);
  }
  if (supported) return {};
  return Fail(fmt::format("the current OS version is not supported: {} {}", gotext::Quote(os.name),
                          gotext::Quote(os.version_id)));
}

Status KernelSupportedRule(const Result<std::string>& uname_output) {
  if (!uname_output || !Contains(*uname_output, kOvhKernelMarker)) return {};
  return Fail(fmt::format(
      "the OS kernel from the OVH service provider has been detected {}. This kernel is not "
      "supported at the moment. Please change the kernel to the original one or re-setup the "
      "server with the original kernel using the OVH template",
      gotext::Quote(TrimRightNewlines(*uname_output))));
}

Status VirtualizationSupportedRule(const Result<std::string>& detect_virt_output) {
  if (!detect_virt_output) return {};
  // The program ends its output with a newline, so "kvm\n" must be trimmed before the exact
  // comparison. A successful run that printed nothing gives an empty type, which is refused.
  const std::string_view type = TrimNewlines(*detect_virt_output);
  const auto& accepted = kSupportedVirtualizations;
  if (std::find(accepted.begin(), accepted.end(), type) != accepted.end()) return {};
  return Fail(fmt::format(
      "systemd-detect-virt detect virtualization type {} which is not supported, supported "
      "virtualizations are {}",
      gotext::Quote(type), gotext::BoolSetText(accepted)));
}

Status VirtualizationAvailableRule(const Result<std::string>& cpuinfo) {
  if (!cpuinfo) return std::unexpected(cpuinfo.error());
  // "vmx" is the processor flag of Intel's virtualization extension and "svm" that of AMD's; one
  // of them is enough.
  if (Contains(*cpuinfo, "vmx") || Contains(*cpuinfo, "svm")) return {};
  return Fail("virtualization flags 'vmx' or 'svm' not found in /proc/cpuinfo");
}

Status KvmModulesRule(const Result<std::string>& modules) {
  if (!modules) return std::unexpected(modules.error());
  if (Contains(*modules, "kvm_intel") || Contains(*modules, "kvm_amd")) return {};
  return Fail("kvm modules 'kvm_intel' or 'kvm_amd' not found in /proc/modules");
}

Result<std::uint64_t> TotalMemoryFromMeminfo(std::string_view meminfo) {
  std::size_t start = 0;
  while (start < meminfo.size()) {
    // A last line without a newline ends at the text's length; start then goes one past it and the
    // loop stops. An empty text never enters the loop and gets the "no MemTotal line" error.
    const std::size_t end = std::min(meminfo.find('\n', start), meminfo.size());
    const std::string_view line = meminfo.substr(start, end - start);
    // The first line that starts with the key decides; if it is unreadable, later lines are not
    // tried.
    if (line.starts_with(kMemTotalKey)) return MemTotalBytes(line);
    start = end + 1;
  }
  return Fail(fmt::format("failed to query total memory: no MemTotal line in {}", kMeminfoPath));
}

Status TotalMemoryRule(const Result<std::uint64_t>& total, std::uint64_t minimum) {
  if (!total) return std::unexpected(total.error());
  // Both sides are bytes, and an equal amount passes. The kernel's MemTotal leaves out memory it
  // reserves, so it is below the installed size: with a minimum of 4294967296, a MemTotal of
  // 4000000 kB is 4096000000 bytes and is refused.
  if (*total >= minimum) return {};
  return Fail(fmt::format("total memory {} bytes less than minimum RAM required: {} bytes", *total,
                          minimum));
}

}  // namespace zelvora::install
