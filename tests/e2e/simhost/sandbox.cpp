#include "simhost/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "stubs/stub_socket.h"

namespace zelvora::simhost {
namespace {

namespace fs = std::filesystem;

constexpr int kSetupFailed = 125;
constexpr const char* kIpProgram = "/usr/sbin/ip";
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kFileServer = "/usr/libexec/simhost/file_server.py";
constexpr const char* kStubServer = "/usr/libexec/simhost/stub_server.py";
constexpr const char* kTlsCertificate = "/var/lib/simhost/tls/server.crt";
constexpr const char* kTlsKey = "/var/lib/simhost/tls/server.key";
constexpr const char* kHostName = "node1.simhost.test";
constexpr const char* kStateMountPoint = "var/lib/simhost";
constexpr const char* kCacheMountPoint = "var/cache/simhost";
// The build machine's /usr/bin, whose MariaDB clients the host shows only once their
// package is installed, stays reachable for the stubs here.
constexpr const char* kHostBinMountPoint = "usr/libexec/simhost/host-bin";
// The files of /proc a case may replace; the rest of /proc comes from a fresh procfs.
constexpr int kLinkedPids = 8192;
constexpr const char* kFakeProcFiles[] = {"cpuinfo", "meminfo", "modules"};

[[noreturn]] void Die(const std::string& what, int err = errno) {
  std::fprintf(stderr, "simhost: %s: %s\n", what.c_str(), std::strerror(err));
  std::fflush(stderr);
  _exit(kSetupFailed);
}

void Mount(const std::string& source, const std::string& target, const char* type,
           unsigned long flags, const std::string& data = "") {
  if (::mount(source.c_str(), target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) !=
      0) {
    Die("mount " + source + " on " + target);
  }
}

void MakeDir(const std::string& path, mode_t mode = 0755) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) Die("mkdir " + path);
}

// Runs a host program with an argument vector and waits for it; any failure ends the set-up.
// `input` (a few lines at most: it must fit the pipe) is the program's standard input.
void RunHostProgram(const std::vector<std::string>& argv, std::string_view input = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int in[2] = {-1, -1};
  if (!input.empty()) {
    if (::pipe2(in, O_CLOEXEC) != 0) Die("pipe");
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      Die("write the input of " + argv[0]);
    }
    ::close(in[1]);
  }
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    if (in[0] >= 0 && ::dup2(in[0], 0) < 0) _exit(127);
    char* const no_env[] = {nullptr};
    ::execve(args[0], args.data(), no_env);
    _exit(127);
  }
  if (in[0] >= 0) ::close(in[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) Die("waitpid");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    Die(line + " failed", 0);
  }
}

// Paths of the build machine that the simulated host must not have (its own
// installation log, say) get overlay whiteouts in the case's layer.
// A path that the case's layer itself has is not hidden: the case's file wins.
void HideBuildMachinePaths(const std::string& case_dir, const std::string& layer) {
  std::ifstream list(case_dir + "/whiteouts");
  for (std::string path; std::getline(list, path);) {
    std::error_code ec;
    if (path.empty() || path[0] != '/' ||
        fs::exists(fs::symlink_status(case_dir + "/layer" + path, ec))) {
      continue;
    }
    const std::string target = layer + path;
    fs::create_directories(fs::path(target).parent_path(), ec);
    if (::mknod(target.c_str(), S_IFCHR | 0000, ::makedev(0, 0)) != 0) Die("whiteout " + path);
  }
}

// The case's layer, copied into a read-only tmpfs: overlayfs refuses a layer that
// lies inside another one, and "/" holds the case directory.
void MountCaseLayer(const Options& options) {
  const std::string& case_dir = options.case_dir;
  const std::string source = case_dir + "/layer";
  const std::string target = case_dir + "/lower";
  MakeDir(target);
  Mount("simhost-layer", target, "tmpfs", 0, "mode=0755");
  HideBuildMachinePaths(case_dir, target);
  std::error_code ec;
  fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) Die("copy " + source + ": " + ec.message(), 0);
  for (const char* point : {kStateMountPoint, kHostBinMountPoint}) {
    fs::create_directories(target + "/" + point, ec);
    if (ec) Die(std::string("mkdir mount point ") + point + ": " + ec.message(), 0);
  }
  if (!options.cache_dir.empty()) {
    fs::create_directories(target + "/" + kCacheMountPoint, ec);
    if (ec) Die("mkdir cache mount point: " + ec.message(), 0);
  }
  Mount("none", target, nullptr, MS_REMOUNT | MS_RDONLY);
}

void MountRoot(const std::string& case_dir, const std::string& root) {
  for (const char* dir : {"/upper", "/work", "/root"}) MakeDir(case_dir + dir);
  const std::string data = "lowerdir=" + case_dir + "/lower:/,upperdir=" + case_dir +
                           "/upper,workdir=" + case_dir + "/work";
  Mount("simhost", root, "overlay", 0, data);
}

bool IsNumber(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// procfs takes neither bind mounts onto missing files nor an overlay, so the
// sandbox's /proc is a small tmpfs: the case's files, and links into a fresh
// procfs of the new PID namespace for everything else.
void MountProc(const std::string& case_dir, const std::string& root) {
  const std::string proc = root + "/proc";
  Mount("simhost-proc", proc, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0555,size=8m");
  MakeDir(proc + "/.host", 0555);
  Mount("proc", proc + "/.host", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC);
  // Read-only for the programs inside: /proc/sys and friends belong to the build machine.
  Mount("none", proc + "/.host", nullptr,
        MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC);
  std::error_code ec;
  for (const char* name : kFakeProcFiles) {
    const std::string source = case_dir + "/proc/" + name;
    if (!fs::exists(source)) continue;
    fs::copy_file(source, proc + "/" + name, ec);
    if (ec) Die("copy " + source + ": " + ec.message(), 0);
    ::chmod((proc + "/" + name).c_str(), 0444);
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(proc + "/.host", ec)) {
    const std::string name = entry.path().filename().string();
    if (IsNumber(name) || fs::exists(fs::symlink_status(proc + "/" + name))) continue;
    if (::symlink((".host/" + name).c_str(), (proc + "/" + name).c_str()) != 0) {
      Die("symlink /proc/" + name);
    }
  }
  if (ec) Die("list /proc: " + ec.message(), 0);
  // Processes look at their own numbered entry too (the sanitizers do); a fresh
  // PID namespace numbers from 1, so links for the low numbers cover every case.
  for (int pid = 1; pid <= kLinkedPids; ++pid) {
    const std::string name = std::to_string(pid);
    if (::symlink((".host/" + name).c_str(), (proc + "/" + name).c_str()) != 0) {
      Die("symlink /proc/" + name);
    }
  }
  Mount("none", proc, nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC);
}

void MountSystemTrees(const Options& options, const std::string& root) {
  const std::string& case_dir = options.case_dir;
  MountProc(case_dir, root);
  Mount("sysfs", root + "/sys", "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC);
  Mount("/dev", root + "/dev", nullptr, MS_BIND | MS_REC);
  Mount(case_dir + "/state", root + "/" + kStateMountPoint, nullptr, MS_BIND);
  const std::string host_bin = root + "/" + kHostBinMountPoint;
  Mount("/usr/bin", host_bin, nullptr, MS_BIND);
  Mount("none", host_bin, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY);
  if (!options.cache_dir.empty()) {
    std::error_code ec;
    fs::create_directories(options.cache_dir, ec);
    if (ec) Die("mkdir " + options.cache_dir + ": " + ec.message(), 0);
    Mount(options.cache_dir, root + "/" + kCacheMountPoint, nullptr, MS_BIND);
  }
  for (const Options::Bind& bind : options.binds) {
    const std::string target = root + bind.target;
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) Die("mkdir " + bind.target + ": " + ec.message(), 0);
    Mount(bind.source, target, nullptr, MS_BIND);
  }
}

// lo up, and one end of a veth pair with 192.0.2.10/24 and the default route via
// 192.0.2.1: the kernel can choose an outbound address, and nothing answers.
// One `ip` run for all of it: the sandbox starts on every run of a case.
void SetUpNetwork() {
  RunHostProgram({kIpProgram, "-batch", "-"},
                 "link set lo up\n"
                 "link add eth0 type veth peer name uplink0\n"
                 "addr add 192.0.2.10/24 dev eth0\n"
                 "link set eth0 up\n"
                 "link set uplink0 up\n"
                 "route add default via 192.0.2.1\n");
}

// A listening socket, for a server that starts later (what comes before the server
// serves waits in the queue) or to keep a port busy. Close-on-exec: a server gets a
// copy of its own.
int Listening(sockaddr* address, socklen_t length, const std::string& what) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd < 0 ||
      (address->sa_family == AF_INET &&
       ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
      ::bind(fd, address, length) != 0 || ::listen(fd, 128) != 0) {
    Die("listen on " + what);
  }
  return fd;
}

int ListeningOnPort(in_addr_t host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(host);
  return Listening(reinterpret_cast<sockaddr*>(&address), sizeof address,
                   "port " + std::to_string(port));
}

// Held open by PID 1 until the sandbox ends, so that the port is busy.
void ListenOn(int port) { ListeningOnPort(INADDR_ANY, port); }

int ListeningForStubs() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, kStubSocketName.data(), kStubSocketName.size());
  return Listening(
      reinterpret_cast<sockaddr*>(&address),
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + kStubSocketName.size()),
      "the stand-in server's socket");
}

// A server of the host that has started: it writes "ready" on `ready` once it serves.
struct Started {
  int ready;
  std::string what;
  std::string log;
};

// Starts a Python program of the host on the descriptors `passed` (each put, by its
// number, at its argument index), the "ready" descriptor among them; its output goes to
// `log`. The copies of `passed` here are closed: once the server ends, its sockets go.
Started StartServing(std::vector<std::string> argv,
                     const std::vector<std::pair<std::size_t, int>>& passed, std::string what,
                     const std::string& log) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) Die("pipe");
  std::vector<std::pair<std::size_t, int>> fds = passed;
  for (auto& [at, fd] : fds) {
    if (fd < 0) fd = ready[1];
  }
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || null < 0) _exit(127);
    for (const auto& [at, fd] : fds) {
      const int kept = ::dup(fd);  // without close-on-exec
      if (kept < 0) _exit(127);
      argv[at] = std::to_string(kept);
    }
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    char* const env[] = {const_cast<char*>("PYTHONDONTWRITEBYTECODE=1"),
                         const_cast<char*>("LANG=C.UTF-8"), nullptr};
    ::execve(kPython, args.data(), env);
    _exit(127);
  }
  ::close(ready[1]);
  for (const auto& [at, fd] : passed) {
    if (fd >= 0) ::close(fd);
  }
  return {ready[0], std::move(what), log};
}

// Waits until the server says it serves; any other end ends the sandbox as a failed set-up.
void AwaitReady(const Started& started) {
  std::string said;
  char buffer[16];
  for (;;) {
    const ssize_t n = ::read(started.ready, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(started.ready);
  if (said != "ready\n") Die(started.what + " did not start (see " + started.log + ")", 0);
}

// The stand-in server that answers every stub's call (when the case has stubs) and one
// process with the case's HTTP servers. Their sockets listen when this returns, so the
// program runs while the servers start; AwaitReady tells, once it has ended, whether
// they did.
std::vector<Started> StartServices(const Options& options) {
  const std::string state = std::string("/") + kStateMountPoint;
  constexpr int kReady = -1;
  std::vector<Started> started;
  if (::access(kStubServer, R_OK) == 0) {
    started.push_back(StartServing({kPython, "-IS", kStubServer, "", ""},
                                   {{3, ListeningForStubs()}, {4, kReady}}, "the stand-in server",
                                   state + "/stub-server.log"));
  }
  if (!options.servers.empty()) {
    std::vector<std::string> argv = {kPython, kFileServer, "", kTlsCertificate, kTlsKey};
    std::vector<std::pair<std::size_t, int>> passed = {{2, kReady}};
    for (const Server& server : options.servers) {
      argv.insert(argv.end(), {server.tls ? "https" : "http", std::to_string(server.port),
                               server.directory, ""});
      passed.emplace_back(argv.size() - 1, ListeningOnPort(INADDR_LOOPBACK, server.port));
    }
    started.push_back(
        StartServing(std::move(argv), passed, "the HTTP servers", state + "/http.log"));
  }
  return started;
}

// Where LazyFS keeps its parts, in the case's state (outside the overlay, so that
// nothing of it shows in upper/): the host's own directories bound under backing/N,
// its mount, its configuration, FIFO and log.
constexpr const char* kLazyFsDir = "/var/lib/simhost/lazyfs";
constexpr const char* kLazyFsConfig = "/var/lib/simhost/lazyfs.toml";
constexpr const char* kLazyFsCommands = "/var/lib/simhost/lazyfs-commands";
constexpr const char* kLazyFsFifo = "/var/lib/simhost/lazyfs.fifo";

bool IsMountPoint(const std::string& path) {
  struct stat here {
  }, parent{};
  return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// One LazyFS process over the host's paths: each path's own directory is bound
// under its backing directory, LazyFS serves that directory, and its share of
// the mount is bound back over the path.
void MountLazyFs(const Options& options) {
  const std::string dir = kLazyFsDir;
  const std::string backing = dir + "/backing";
  const std::string mount = dir + "/mnt";
  std::error_code ec;
  fs::create_directories(mount, ec);
  if (ec) Die("mkdir " + mount + ": " + ec.message(), 0);
  for (std::size_t i = 0; i < options.lazyfs_paths.size(); ++i) {
    const std::string under = backing + "/" + std::to_string(i);
    fs::create_directories(under, ec);
    if (ec) Die("mkdir " + under + ": " + ec.message(), 0);
    Mount(options.lazyfs_paths[i], under, nullptr, MS_BIND);
  }
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    const int log = ::open((dir + ".out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || null < 0) _exit(127);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    const std::string fuse_options =
        "allow_other,default_permissions,modules=subdir,subdir=" + backing;
    const char* argv[] = {
        options.lazyfs_program.c_str(), mount.c_str(), "--config-path", kLazyFsConfig, "-o",
        fuse_options.c_str(),           "-f",          nullptr};
    char* const env[] = {nullptr};
    ::execve(argv[0], const_cast<char* const*>(argv), env);
    _exit(127);
  }
  for (int i = 0; !IsMountPoint(mount); ++i) {
    int status = 0;
    if (i >= 400 || ::waitpid(pid, &status, WNOHANG) == pid) {
      Die("LazyFS did not start (see " + dir + ".out)", 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  for (std::size_t i = 0; i < options.lazyfs_paths.size(); ++i) {
    Mount(mount + "/" + std::to_string(i), options.lazyfs_paths[i], nullptr, MS_BIND);
  }
  // One command a write: LazyFS reads each one on its own.
  std::ifstream commands(kLazyFsCommands);
  for (std::string line; std::getline(commands, line);) {
    if (line.empty()) continue;
    const int fifo = ::open(kLazyFsFifo, O_WRONLY | O_CLOEXEC);
    if (fifo < 0) Die(std::string("open ") + kLazyFsFifo);
    line += "\n";
    if (::write(fifo, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      Die(std::string("write ") + kLazyFsFifo);
    }
    ::close(fifo);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The case's own host name (a "hostname" file in the case directory), else the usual one.
std::string HostName(const std::string& case_dir) {
  std::ifstream in(case_dir + "/hostname");
  std::string name;
  if (!in || !std::getline(in, name) || name.empty()) return kHostName;
  return name;
}

int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return kSetupFailed;
}

[[noreturn]] void ExecCommand(const Options& options) {
  ::clearenv();
  for (const std::string& entry : options.env) ::putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> args;
  for (const std::string& a : options.command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  Die("exec " + options.command[0]);
}

// Runs as PID 1 of the new PID namespace: when it returns, the kernel kills every
// process left inside, and the mounts go with the last process of the namespace.
int SandboxInit(const Options& options) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Die("prctl");
  const std::string& case_dir = options.case_dir;
  const std::string host_name = HostName(case_dir);
  if (::sethostname(host_name.data(), host_name.size()) != 0) Die("sethostname");
  const std::string root = case_dir + "/root";
  Mount("none", "/", nullptr, MS_REC | MS_PRIVATE);
  MountCaseLayer(options);
  MountRoot(case_dir, root);
  MountSystemTrees(options, root);
  SetUpNetwork();
  if (::chroot(root.c_str()) != 0) Die("chroot " + root);
  if (::chdir("/") != 0) Die("chdir /");
  for (int port : options.listen_ports) ListenOn(port);
  const std::vector<Started> services = StartServices(options);
  if (!options.lazyfs_paths.empty()) MountLazyFs(options);

  const pid_t program = ::fork();
  if (program < 0) Die("fork");
  if (program == 0) ExecCommand(options);
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) Die("waitpid");
    if (ended != program) continue;
    // A server that never came up failed the run, whatever the program made of it.
    for (const Started& s : services) AwaitReady(s);
    return StatusOf(status);
  }
}

}  // namespace

int RunInSandbox(const Options& options) {
  if (options.command.empty() || options.case_dir.empty() || options.case_dir[0] != '/' ||
      options.case_dir.find_first_of(",:") != std::string::npos) {
    std::fprintf(stderr, "simhost: bad options: case directory must be absolute, without , or :\n");
    return kSetupFailed;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "simhost: the simulated host needs root\n");
    return kSetupFailed;
  }
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWUTS) != 0) Die("unshare");
  const pid_t init = ::fork();
  if (init < 0) Die("fork");
  if (init == 0) _exit(SandboxInit(options));
  int status = 0;
  while (::waitpid(init, &status, 0) < 0) {
    if (errno != EINTR) Die("waitpid");
  }
  return StatusOf(status);
}

}  // namespace zelvora::simhost
