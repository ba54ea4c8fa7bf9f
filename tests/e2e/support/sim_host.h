// The simulated RHEL 8 host as the end-to-end tests see it: a case directory that
// describes one host (OS release, /proc files, files over the build machine's
// root, stub rules, packages, busy ports, servers), runs programs on it through
// zelvora-simhost, and exposes what they changed (the overlay's upper layer) and
// which host programs they ran (the stubs' calls log).
//
// A fresh SimHost is a minimal AlmaLinux 8.9 host on an Intel CPU with VT-x,
// 4 GiB of memory and kvm_intel loaded: firewalld and NetworkManager installed,
// running and enabled, SELinux enforcing, nftables holding firewalld's rules, the
// OS's repositories ("powertools" disabled), no dnf-plugins-core and nothing of the
// panel. Runs on the same SimHost share one upper layer, as runs on one real host would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "simhost/host_case.h"
#include "support/panel_release.h"
#include "support/temp_dir.h"

namespace zelvora::e2e {

struct RunResult {
  int status = -1;  // exit status; 128 + signal number when a signal ended the program
  std::string out;
  std::string err;
  std::string events;  // what the run wrote on kEventsFd, after SendEvents
};

// The descriptor each run gets after SendEvents, for "-events-fd 7".
inline constexpr int kEventsFd = 7;

// Answers calls of a stub program whose arguments, joined by single blanks, match
// the shell pattern `args`, instead of the stub's own behaviour. A failed
// "systemctl start|restart UNIT" answered so also journals the unit's failure.
struct StubRule {
  std::string program;  // the name the installer runs: "dnf", "systemctl", "adduser", "php",
                        // "mysqladmin", "update" (the compute node's update program), ...
  std::string args = "*";
  int status = 0;
  std::string out;
  std::string err;
  int times = -1;      // answer only that many calls; -1 for every call
  int skip = 0;        // let that many matching calls pass before answering
  std::string hold{};  // a host path: the call ends only once it exists (two minutes at most)
  // A signal the stub sends its parent (the installer) before it answers or holds: 9
  // kills the installer in the middle of the call, 2 and 15 interrupt it. A stub that
  // gets SIGINT or SIGTERM itself notes it (Signals) and ends with 128 + N.
  int signal = 0;
  // The rule does not answer: the call first has its effect as the program would
  // have it (its status and output are the program's), and only then come the
  // signal and the hold, as a kill after the call's work and before its caller
  // hears of it.
  bool after = false;
};

using simhost::Os;

// The host's dnf and rpm: stand-ins that answer from the stubs' catalog (fast, and
// able to fail each call), or the build machine's real ones over signed packages
// built for the test (tests/e2e/packages), a fresh package database of the OS and
// the distribution's repositories on loopback servers (127.0.0.1:18084, :18083).
enum class PackageManager { kStandIns, kReal };

class SimHost {
 public:
  explicit SimHost(PackageManager package_manager = PackageManager::kStandIns);
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // Why the simulated host cannot run here (empty when it can): it needs root.
  static std::string Unavailable();

  // A typical host of that OS: its /etc/os-release, release packages and repositories;
  // SetOsRelease replaces /etc/os-release alone.
  void SetOs(Os os);
  void SetOsRelease(std::string_view text);
  // /proc/cpuinfo, /proc/meminfo (from the total in KiB) and /proc/modules;
  // RemoveProcModules makes /proc/modules absent, as on a kernel without modules.
  void SetCpuinfo(std::string_view text);
  void SetMemTotalKib(unsigned long long kib);
  void SetProcModules(std::string_view text);
  void RemoveProcModules();
  // A file or directory on the host before the run (the installer sees it as the host's own).
  void AddFile(std::string_view path, std::string_view content, mode_t mode = 0644);
  void AddDir(std::string_view path);
  // Makes a path absent on the host: a file or stub program of the case (e.g.
  // "/usr/bin/dnf") or one of the build machine.
  void RemovePath(std::string_view path);
  void AddStubRule(const StubRule& rule);
  // Forgets every rule added so far.
  void ClearStubRules();
  // Packages installed on the host before the run (name or name.arch), with what
  // they bring (files, programs, units) and what they require (stand-ins only).
  void AddPackages(const std::vector<std::string>& names);
  // With the real package manager: the distribution's mirror without the package
  // (every version of it), as if it had never been published there.
  void RemoveFromRepositories(std::string_view package);
  // A directory of this machine (a small file system the case mounted, say) bound
  // over the host path while programs run; what they write there stays in it.
  void Bind(std::string_view machine_dir, std::string_view host_path);
  // One LazyFS process over these directories of the host while programs run (made in
  // the host's own layer, 0755, where missing): what is written there reaches the host
  // only once synced, the rest is lost when the run ends, as on a disk that loses power.
  // Its configuration and fault commands are the state's lazyfs.toml and
  // lazyfs-commands (simhost/sandbox.h), which the case writes before each run.
  void CoverWithLazyFs(const std::vector<std::string>& paths);
  // The host's name while programs run (node1.simhost.test otherwise).
  void SetHostname(std::string_view name);
  // Puts a statement tap (tests/db/driver/statement_tap.py) in front of the
  // server's socket whenever the mariadb unit starts it: the first statement
  // that starts with `refuse_prefix` is refused with an error that repeats it,
  // and every statement is logged (TapLog).
  void TapStatements(std::string_view refuse_prefix);
  // A statement tap (as above, refusing nothing) that holds the first statement starting
  // with `prefix` unanswered, as a server that stalls, and sends `signal` to the program
  // that sent it.
  void StallStatement(std::string_view prefix, int signal);
  // The statements the tap saw, as "query\t<text>", "refused\t<text>" or "stalled\t<text>".
  std::vector<std::string> TapLog() const;
  // A TCP port held busy by a listener on all addresses while programs run.
  void HoldPort(int port);
  // A static HTTP server on 127.0.0.1:port serving `directory` (a path inside the host).
  void Serve(int port, std::string_view directory);
  // The same over HTTPS, with a certificate for 127.0.0.1 from a test CA made for this
  // host, which the host trusts: it is the whole of RHEL's CA bundle files.
  void ServeTls(int port, std::string_view directory);
  // The panel's file-distribution (127.0.0.1:18082) and package-repository
  // (127.0.0.1:18081) servers with the signed release set, misbehaving as asked.
  void ServePanelRelease(const PanelRelease& release = {});
  // Holds each request for the path on the server of that port until `release`
  // exists on the host, noting it in the state's http-held.log ("PORT PATH") when it
  // begins to wait. After ServePanelRelease, which sets the panel servers' own faults.
  void HoldRequest(int port, std::string_view path, std::string_view release);
  // Sends the path's body on the server of that port `bytes` at a time every tenth of a
  // second, and `signal` to the program that asked once the body has begun. After
  // ServePanelRelease.
  void DripRequest(int port, std::string_view path, int bytes, int signal);
  // Sends `signal` to the program that asked for the path once its whole body was sent
  // and `when` exists on the host. After ServePanelRelease.
  void SignalAfterRequest(int port, std::string_view path, std::string_view when, int signal);
  // When each signal of StallStatement, DripRequest and SignalAfterRequest was sent.
  std::vector<std::chrono::steady_clock::time_point> SignalsSent() const;

  // From now on every run gets kEventsFd open for writing on a fresh file of the
  // case (outside the host), whose content comes back in RunResult::events.
  void SendEvents() { send_events_ = true; }

  // Runs the installer under test with the arguments, feeding `input` on standard input.
  RunResult RunInstaller(const std::vector<std::string>& args, std::string_view input = "");
  // Runs any program on the host (looked up along the host's PATH).
  RunResult Run(const std::vector<std::string>& argv, std::string_view input = "");

  // Each call of a stub program, as its name and arguments joined by single blanks.
  std::vector<std::string> Calls() const;
  // The path under the upper layer of a host path: what the runs wrote there.
  std::string Changed(std::string_view host_path) const;
  // Content of a host file the runs wrote, or "<unreadable>".
  std::string ReadChanged(std::string_view host_path) const;
  // A state file of the stubs ("rpmdb.json", "services.json", "journal.log", "nft.json",
  // "sysctl.json", "selinux"; see stubs/stub.py), or "<unreadable>" before the first change.
  std::string ReadStubState(std::string_view name) const;
  // Each SIGINT or SIGTERM a stub program received: "<program> <arguments> <signal>".
  std::vector<std::string> Signals() const;
  // Each request the host's HTTP servers answered: "PORT METHOD PATH STATUS".
  std::vector<std::string> HttpRequests() const;
  // The installation log as the runs left it.
  std::string InstallLog() const;
  // The case directory (layer/, proc/, state/, upper/).
  const std::string& dir() const { return dir_.path(); }
  PackageManager package_manager() const { return package_manager_; }

 private:
  void WriteJson(std::string_view name, const std::string& text) const;

  std::string PackagesDir() const;

  testing::TempDir dir_;
  PackageManager package_manager_;
  Os os_ = Os::kAlmaLinux8;
  bool host_described_ = true;  // false while SetOs/AddPackages wait to be laid out
  std::vector<StubRule> rules_;
  std::vector<std::string> extra_packages_;
  std::vector<int> ports_;
  std::vector<std::pair<std::string, std::string>> binds_;  // machine directory, host path
  std::vector<std::string> lazyfs_paths_;
  struct Served {
    int port;
    std::string directory;
    bool tls;
  };
  void MakeTestCa();

  std::vector<Served> servers_;
  bool test_ca_made_ = false;
  bool send_events_ = false;
};

}  // namespace zelvora::e2e
