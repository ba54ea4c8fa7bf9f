// The simulated RHEL 8 host: a throw-away root made of an overlay over the build
// machine's "/", entered in fresh mount, network and PID namespaces.
//
// A case directory holds everything of one simulated host:
//   layer/   files the case puts over the build machine's root (stubs, /etc/os-release, ...);
//            copied into a read-only tmpfs that becomes the overlay's middle layer
//   whiteouts  paths of the build machine hidden from the host, one a line
//   hostname   the host's name (optional; node1.simhost.test otherwise)
//   proc/    cpuinfo, meminfo, modules: served as /proc/<name> when present
//   state/   the stubs' state and calls log, bound on /var/lib/simhost (the panel's
//            servers publish from state/www)
//   upper/   everything the program changes (kept after the run, for the test to inspect)
//   work/, lower/, root/   overlay work directory and mount points (empty after the run)
#pragma once

#include <string>
#include <vector>

namespace zelvora::simhost {

// A static file server started inside the sandbox before the program.
struct Server {
  int port = 0;
  std::string directory;  // path inside the sandbox
  bool tls = false;       // HTTPS with the case's test certificate (see host_case.h)
};

struct Options {
  std::string case_dir;
  std::string cache_dir;          // shared by cases, bound on /var/cache/simhost (optional)
  std::vector<std::string> env;   // NAME=VALUE entries of the program's environment
  std::vector<int> listen_ports;  // TCP ports held busy (listening on all addresses)
  std::vector<Server> servers;    // HTTP servers on 127.0.0.1
  // Directories of the build machine bound over paths of the host (made when missing).
  struct Bind {
    std::string source;
    std::string target;  // path inside the sandbox
  };
  std::vector<Bind> binds;
  // Paths of the host (directories) that one LazyFS process covers while the program
  // runs: what is written there stays in its cache until synced, and reaches the host's
  // own directories (so upper/) only then; creations, renames and removals reach them at
  // once. Its configuration is state/lazyfs.toml (FIFO, cache, faults), and each line of
  // state/lazyfs-commands goes to its fault FIFO once it runs. Killed with the sandbox,
  // it loses what was not synced, as a disk that loses power does.
  std::vector<std::string> lazyfs_paths;
  std::string lazyfs_program;
  std::vector<std::string> command;  // program and its arguments, run inside
};

// Sets up the namespaces and runs the command inside; returns its exit status
// (128 + signal number when a signal ended it, 125 when the sandbox could not
// be made). Everything started inside dies with the PID namespace and every
// mount with the mount namespace when this returns.
int RunInSandbox(const Options& options);

}  // namespace zelvora::simhost
