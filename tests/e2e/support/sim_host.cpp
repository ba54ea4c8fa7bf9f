/*
 * Sets up one simulated host in a case directory and runs programs inside it. The setters write
 * into the case's layer, proc and state folders, or collect ports, binds, servers and packages in
 * members, so they count only for runs that start afterwards. Run lays the host out again if its
 * OS or packages changed, turns the collected members into the launcher's arguments, forks it, and
 * hands its pipes to Communicate. It then checks that no process or mount remains. The reading
 * methods look afterwards at what the run left in the upper and state folders.
 */
#include "support/sim_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace zelvora::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Bounds one whole Run, from fork to the end of its output, not a single read.
constexpr std::chrono::seconds kRunTimeLimit{120};
// The real package manager takes a few seconds a call, more on a busy machine.
constexpr std::chrono::seconds kRealPackagesRunTimeLimit{360};
constexpr const char* kMemoryFs = "/dev/shm";

// Where case directories go: a memory file system where there is one, since a case
// writes and then removes a whole MariaDB data directory, and this machine's disk
// discards every removed file's blocks (about 10 ms a file).
std::string CaseParent() {
  // The path alone proves nothing: /dev/shm may be missing, read-only or an ordinary directory on
  // disk. The file system's type and write access are checked too, and the temporary directory
  // serves otherwise.
  struct statfs fs {};
  if (::statfs(kMemoryFs, &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access(kMemoryFs, W_OK) == 0) {
    return kMemoryFs;
  }
  return std::filesystem::temp_directory_path().string();
}
// Drains the child's output streams while feeding its input, within the time limit.
RunResult Communicate(pid_t pid, int in, int out, int err, std::string_view input,
                      std::chrono::seconds limit) {
  RunResult result;
  // One fixed point in time for the whole run. Each poll gets only what is left, so a program that
  // keeps printing cannot stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t written = 0;
  // With nothing to feed, the child's standard input ends at once, so a program that reads it sees
  // end of file instead of waiting.
  if (input.empty()) {
    ::close(in);
    in = -1;
  }
  // The loop lasts until both output streams reach end of file, even if input remains unwritten. A
  // process that inherited a stream keeps it open after the child itself has exited.
  while (out >= 0 || err >= 0) {
    // poll skips a negative descriptor and reports no events for it, so a closed stream can keep
    // its place and the indexes stay fixed: 0 for out, 1 for err, 2 for in.
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The count is cut to whole milliseconds, so less than one left already means time is up. That
    // also keeps a negative timeout, which would wait without end, from reaching poll.
    if (left.count() <= 0) {
      ADD_FAILURE() << "the program ran longer than " << limit.count() << "s: killed";
      ::kill(pid, SIGKILL);
      break;
    }
    // A signal that interrupts poll is no failure: the next round computes the remaining time
    // afresh.
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out : err;
      // Any event leads to a read, not just POLLIN: a hang-up with no data is reported as POLLHUP,
      // and the read returning 0 is what closes the stream.
      if (fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
      }
    }
    // If the child has closed its input, poll reports an error here and the write fails with
    // EPIPE. The input is then given up without failing the run; Run ignores SIGPIPE so that this
    // write does not end the test process.
    if (in >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::write(in, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        ::close(in);
        in = -1;
      }
    }
  }
  // After a timeout or a failed poll, output streams may still be open, and the input may be too
  // if the child never read it all.
  for (int fd : {in, out, err}) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell's convention, so one number tells both endings apart: exit code 3 gives 3,
  // while the SIGKILL sent at the time limit (signal 9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A run must leave nothing behind: no process whose root is the host's, no mount of it.
void ExpectNothingLeft(const std::string& dir) {
  const std::string root = dir + "/root";
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes; others, such as self or meminfo, are
    // passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read. Its error goes to a variable of its own
    // and simply means there is nothing to report.
    std::error_code gone;
    const fs::path process_root = fs::read_symlink(entry.path() / "root", gone);
    if (!gone && process_root.string().starts_with(root)) {
      ADD_FAILURE() << "process " << name << " of the simulated host outlived it";
    }
  }
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    if (line.find(dir) != std::string::npos) ADD_FAILURE() << "mount left behind: " << line;
  }
  // A root that does not exist sets ec and is accepted; only an existing directory with entries
  // fails.
  if (!fs::is_empty(root, ec) && !ec) ADD_FAILURE() << root << " is not empty after the run";
}

}  // namespace

SimHost::SimHost(PackageManager package_manager)
    : dir_(CaseParent()), package_manager_(package_manager) {
  // The case starts as AlmaLinux 8; SetOs changes that before a run.
  simhost::MakeCase(dir_.path(), Os::kAlmaLinux8, ZELVORA_E2E_STUB_SOURCE, PackagesDir());
  if (package_manager_ == PackageManager::kReal) {
    for (const auto& [port, directory] : simhost::PackageServers(PackagesDir())) {
      Serve(port, directory);
    }
  }
}

std::string SimHost::PackagesDir() const {
  return package_manager_ == PackageManager::kReal ? ZELVORA_SIMHOST_PACKAGES_DIR : "";
}

std::string SimHost::Unavailable() {
  if (::geteuid() != 0) return "the simulated host needs root (namespaces, mounts, chroot)";
  return "";
}

void SimHost::SetOs(Os os) {
  // Written even when the OS stays the same, so it also undoes an earlier SetOsRelease.
  SetOsRelease(simhost::OsReleaseText(os));
  // The host is laid out for its OS already: the same OS needs no second lay-out.
  if (os == os_) return;
  os_ = os;
  // The lay-out waits for the next Run, so several calls of SetOs and AddPackages cost only one.
  host_described_ = false;
}

// Changes only the text programs read; os_, and with it the lay-out, stays as it was.
void SimHost::SetOsRelease(std::string_view text) { AddFile("/etc/os-release", text); }

void SimHost::SetCpuinfo(std::string_view text) {
  simhost::WriteWholeFile(dir_.Join("proc/cpuinfo"), text);
}

void SimHost::SetMemTotalKib(unsigned long long kib) {
  simhost::WriteWholeFile(dir_.Join("proc/meminfo"), simhost::MeminfoText(kib));
}

void SimHost::SetProcModules(std::string_view text) {
  simhost::WriteWholeFile(dir_.Join("proc/modules"), text);
}

void SimHost::RemoveProcModules() { fs::remove(dir_.Join("proc/modules")); }

void SimHost::AddFile(std::string_view path, std::string_view content, mode_t mode) {
  // The path is appended as it stands, so it must begin with a slash.
  simhost::WriteWholeFile(dir_.Join("layer") + std::string(path), content, mode);
}

void SimHost::AddDir(std::string_view path) {
  fs::create_directories(dir_.Join("layer") + std::string(path));
}

void SimHost::RemovePath(std::string_view path) {
  fs::remove_all(dir_.Join("layer") + std::string(path));
  simhost::HidePath(dir_.path(), path);
}

void SimHost::AddStubRule(const StubRule& rule) {
  rules_.push_back(rule);
  // The file is rebuilt from all rules so far, in the order they were added.
  Json rules = Json::array();
  for (const StubRule& r : rules_) {
    Json entry = {{"program", r.program},
                  {"args", r.args},
                  {"status", r.status},
                  {"stdout", r.out},
                  {"stderr", r.err}};
    // A negative count leaves the key out, while 0 is written as a count of its own.
    if (r.times >= 0) entry["times"] = r.times;
    if (r.skip > 0) entry["skip"] = r.skip;
    if (!r.hold.empty()) entry["hold"] = r.hold;
    if (r.signal != 0) entry["signal"] = r.signal;
    if (r.after) entry["after"] = true;
    rules.push_back(entry);
  }
  WriteJson("rules.json", rules.dump(1));
}

void SimHost::ClearStubRules() {
  rules_.clear();
  WriteJson("rules.json", "[]");
}

void SimHost::AddPackages(const std::vector<std::string>& names) {
  extra_packages_.insert(extra_packages_.end(), names.begin(), names.end());
  host_described_ = false;
}

void SimHost::RemoveFromRepositories(std::string_view package) {
  if (package_manager_ != PackageManager::kReal) {
    throw std::logic_error("only a host with the real package manager has repositories");
  }
  // The case's own mirror: links to the packages of the test build's, and metadata made anew
  // where the package was.
  const std::string mirror = dir_.Join("state/mirror");
  for (const fs::directory_entry& repo :
       fs::directory_iterator(std::string(ZELVORA_SIMHOST_PACKAGES_DIR) + "/mirror")) {
    const std::string copy = mirror + "/" + repo.path().filename().string();
    fs::create_directories(copy);
    bool removed = false;
    for (const fs::directory_entry& file : fs::directory_iterator(repo.path())) {
      const std::string name = file.path().filename().string();
      if (!name.ends_with(".rpm")) continue;
      // name-version-release.arch.rpm: the name is all before the second dash from the end.
      const std::string stem = name.substr(0, name.rfind('-', name.rfind('-') - 1));
      // For php-cli-7.4.33-1.el8.x86_64.rpm the stem is php-cli. The whole name is compared, so
      // removing php leaves this package in place.
      if (stem == package) {
        removed = true;
      } else {
        fs::create_symlink(file.path(), copy + "/" + name);
      }
    }
    // A repository without the package needs no new metadata: the folder of single links gives way
    // to one link to the original. The folder must go first, since a link cannot be made over it.
    if (!removed) {
      fs::remove_all(copy);
      fs::create_directory_symlink(repo.path(), copy);
    } else if (testing::ReadFile((repo.path() / "repodata/repomd.xml").string())
                   .find("type=\"modules\"") != std::string::npos) {
      throw std::logic_error("a repository with modules is not made anew: " + copy);
    } else {
      simhost::RunChecked({"/usr/bin/createrepo_c", "--quiet", "--no-database", copy});
    }
  }
  // Only the first package server publishes the mirror, so only its directory is switched to the
  // case's copy. The state folder appears inside the host as /var/lib/simhost.
  for (Served& s : servers_) {
    if (s.port == simhost::PackageServers(PackagesDir()).front().first) {
      s.directory = "/var/lib/simhost/mirror";
    }
  }
}

void SimHost::HoldPort(int port) { ports_.push_back(port); }

void SimHost::Bind(std::string_view machine_dir, std::string_view host_path) {
  binds_.emplace_back(machine_dir, host_path);
}

void SimHost::CoverWithLazyFs(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::error_code absent;
    // The test machine's own tree is asked here, not the case's layer; a directory missing there
    // is created in the layer so that LazyFS has something to cover.
    if (!fs::exists(path, absent)) AddDir(path);
    lazyfs_paths_.push_back(path);
  }
}

void SimHost::SetHostname(std::string_view name) {
  simhost::WriteWholeFile(dir_.Join("hostname"), std::string(name) + "\n");
}

void SimHost::TapStatements(std::string_view refuse_prefix) {
  WriteJson("tap.json", Json{{"script", ZELVORA_STATEMENT_TAP}, {"refuse", refuse_prefix}}.dump());
}

// Shares tap.json with TapStatements, so the later call replaces the earlier one. The refuse
// prefix begins with a control byte that no ordinary statement starts with, so stalling refuses
// nothing.
void SimHost::StallStatement(std::string_view prefix, int signal) {
  WriteJson("tap.json", Json{{"script", ZELVORA_STATEMENT_TAP},
                             {"refuse", "\x01never"},
                             {"stall", prefix},
                             {"signal", signal}}
                            .dump());
}

std::vector<std::string> SimHost::TapLog() const {
  std::vector<std::string> lines;
  const std::string text = ReadStubState("tap.log");
  // No readable log means no statements were recorded, not an error.
  if (text == "<unreadable>") return lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void SimHost::Serve(int port, std::string_view directory) {
  servers_.push_back({port, std::string(directory), false});
}

void SimHost::ServeTls(int port, std::string_view directory) {
  MakeTestCa();
  servers_.push_back({port, std::string(directory), true});
}

void SimHost::ServePanelRelease(const PanelRelease& release) {
  // This replaces http-faults.json as a whole, so HoldRequest, DripRequest and SignalAfterRequest
  // must be called after it or their entries are lost.
  WriteJson("http-faults.json",
            PublishPanelRelease(release, dir_.Join("state/www"), ZELVORA_E2E_KEYS_DIR));
  if (package_manager_ == PackageManager::kReal) {
    simhost::PublishPanelPackages(dir(), PackagesDir());
  }
  Serve(kFilesServerPort, "/var/lib/simhost/www/files");
  Serve(kRepoServerPort, "/var/lib/simhost/www/repo");
}

void SimHost::HoldRequest(int port, std::string_view path, std::string_view release) {
  const std::string text = ReadStubState("http-faults.json");
  Json faults = text == "<unreadable>" ? Json::object() : Json::parse(text);
  // Adds one key to the path's entry, so a fault already there, such as a 404 status, is kept.
  faults[std::to_string(port)][std::string(path)]["hold"] = release;
  WriteJson("http-faults.json", faults.dump(1));
}

void SimHost::DripRequest(int port, std::string_view path, int bytes, int signal) {
  const std::string text = ReadStubState("http-faults.json");
  Json faults = text == "<unreadable>" ? Json::object() : Json::parse(text);
  // Replaces the path's whole entry, unlike HoldRequest: an earlier hold or status for it is gone.
  // SignalAfterRequest does the same.
  faults[std::to_string(port)][std::string(path)] = {{"drip", bytes}, {"signal", signal}};
  WriteJson("http-faults.json", faults.dump(1));
}

void SimHost::SignalAfterRequest(int port, std::string_view path, std::string_view when,
                                 int signal) {
  const std::string text = ReadStubState("http-faults.json");
  Json faults = text == "<unreadable>" ? Json::object() : Json::parse(text);
  faults[std::to_string(port)][std::string(path)] = {{"signal_when", when}, {"signal", signal}};
  WriteJson("http-faults.json", faults.dump(1));
}

std::vector<std::chrono::steady_clock::time_point> SimHost::SignalsSent() const {
  std::vector<std::chrono::steady_clock::time_point> sent;
  const std::string text = ReadStubState("signals-sent.log");
  if (text == "<unreadable>") return sent;
  std::istringstream in(text);
  // Each line starts with a count of nanoseconds on the steady clock; the rest of the line, up to
  // 64 characters, is skipped.
  for (long long ns = 0; in >> ns && in.ignore(64, '\n');) {
    sent.emplace_back(std::chrono::nanoseconds(ns));
  }
  return sent;
}

void SimHost::MakeTestCa() {
  if (test_ca_made_) return;
  const std::string tls = dir_.Join("state/tls");
  fs::create_directories(tls);
  simhost::WriteWholeFile(tls + "/server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // The order matters: the CA's key and certificate come first, then the server's key and request,
  // and the last command signs that request with the CA.
  const std::vector<std::vector<std::string>> commands = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", tls + "/ca.key", "-out", tls + "/ca.crt", "-days", "2", "-subj",
       "/CN=Zelvora Test CA"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       tls + "/server.key", "-out", tls + "/server.csr", "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", tls + "/server.csr", "-CA", tls + "/ca.crt", "-CAkey",
       tls + "/ca.key", "-CAcreateserial", "-out", tls + "/server.crt", "-days", "2", "-extfile",
       tls + "/server.ext"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::vector<char*> args = {const_cast<char*>("/usr/bin/openssl")};
    for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("openssl " + command[0] + " failed while making the test CA");
    }
  }
  const std::string ca = testing::ReadFile(tls + "/ca.crt");
  // Each bundle holds this CA alone, so a program relying on either one accepts the test servers
  // and no public authority.
  AddFile("/etc/pki/tls/certs/ca-bundle.crt", ca);
  AddFile("/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ca);
  test_ca_made_ = true;
}

void SimHost::WriteJson(std::string_view name, const std::string& text) const {
  simhost::WriteWholeFile(dir_.Join("state/") + std::string(name), text);
}

RunResult SimHost::RunInstaller(const std::vector<std::string>& args, std::string_view input) {
  std::vector<std::string> argv = {ZELVORA_INSTALLER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, input);
}

RunResult SimHost::Run(const std::vector<std::string>& argv, std::string_view input) {
  if (!host_described_) {
    simhost::DescribeHost(dir(), os_, extra_packages_, ZELVORA_E2E_STUB_SOURCE, PackagesDir());
    host_described_ = true;
  }
  std::vector<std::string> launcher = {ZELVORA_SIMHOST_BINARY, "--case", dir(), "--cache",
                                       ZELVORA_SIMHOST_CACHE_DIR};
  for (int port : ports_) launcher.insert(launcher.end(), {"--listen", std::to_string(port)});
  for (const auto& [machine_dir, host_path] : binds_) {
    launcher.insert(launcher.end(), {"--bind", machine_dir + "=" + host_path});
  }
  for (const Served& s : servers_) {
    launcher.insert(launcher.end(), {s.tls ? "--serve-tls" : "--serve",
                                     std::to_string(s.port) + "=" + s.directory});
  }
  for (const std::string& path : lazyfs_paths_) launcher.insert(launcher.end(), {"--lazyfs", path});
  launcher.push_back("--");
  launcher.insert(launcher.end(), argv.begin(), argv.end());
  // These pointers lead into launcher's strings, so launcher must not change or go away before the
  // exec.
  std::vector<char*> args;
  for (const std::string& a : launcher) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Close-on-exec keeps the spare pipe ends out of the launched program; holding the write end of
  // its own input, it would never see end of file. dup2 leaves the flag off on descriptors 0 to 2.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  const std::string events_path = dir_.Join("events.jsonl");
  const int events =
      send_events_
          ? ::open(events_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600)
          : -1;
  if (send_events_ && events < 0) throw std::runtime_error("cannot open the events file");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The sandbox must not outlive the test process, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // If open happened to return kEventsFd itself, dup2 onto the same number would do nothing and
    // leave close-on-exec set, so the flag is cleared by hand.
    if (events == kEventsFd) {
      ::fcntl(events, F_SETFD, 0);
    } else if (events >= 0) {
      ::dup2(events, kEventsFd);
    }
    ::execv(args[0], args.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  // The child's pipe ends must be closed in this process by now, or its own copies of the write
  // ends would keep the output from ever reaching end of file.
  RunResult result = Communicate(
      pid, in[1], out[0], err[0], input,
      package_manager_ == PackageManager::kReal ? kRealPackagesRunTimeLimit : kRunTimeLimit);
  ExpectNothingLeft(dir());
  if (events >= 0) {
    ::close(events);
    result.events = testing::ReadFile(events_path);
  }
  return result;
}

std::vector<std::string> SimHost::Calls() const {
  std::vector<std::string> calls;
  std::ifstream log(dir_.Join("state/calls.jsonl"));
  for (std::string line; std::getline(log, line);) {
    std::string joined;
    for (const Json& word : Json::parse(line)) {
      // Words are joined by single spaces: ["dnf","-y","install"] becomes "dnf -y install". A word
      // that contains a space can no longer be told from two words.
      joined += (joined.empty() ? "" : " ") + word.get<std::string>();
    }
    calls.push_back(joined);
  }
  return calls;
}

std::string SimHost::Changed(std::string_view host_path) const {
  // Only builds the path; the file is there only if a run created or changed it.
  return dir_.Join("upper") + std::string(host_path);
}

std::string SimHost::ReadChanged(std::string_view host_path) const {
  return testing::ReadFile(Changed(host_path));
}

std::string SimHost::ReadStubState(std::string_view name) const {
  return testing::ReadFile(dir_.Join("state/") + std::string(name));
}

std::vector<std::string> SimHost::Signals() const {
  std::vector<std::string> lines;
  // A missing log fails the first getline, so the result is empty.
  std::ifstream log(dir_.Join("state/signals.log"));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> SimHost::HttpRequests() const {
  std::vector<std::string> requests;
  std::ifstream log(dir_.Join("state/http-requests.log"));
  for (std::string line; std::getline(log, line);) requests.push_back(line);
  return requests;
}

std::string SimHost::InstallLog() const { return ReadChanged("/var/log/zelvora/installer.log"); }

}  // namespace zelvora::e2e
