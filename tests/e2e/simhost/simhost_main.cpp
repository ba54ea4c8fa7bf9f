// zelvora-simhost: makes a simulated RHEL 8 host and runs one program on it.
//
//   zelvora-simhost --new-case DIR [--os almalinux-8|centos-stream-8|centos-linux-8|...]
//                   [--panel-release] [--real-packages]
//   zelvora-simhost --case DIR [--env NAME=VALUE]... [--listen PORT]... [--serve PORT=DIR]...
//                   [--serve-tls PORT=DIR]... [--bind DIR=PATH]... [--lazyfs PATH]...
//                   [--cache CACHE_DIR] -- PROGRAM [ARGUMENT]...
//
// DIR is a case directory (see sandbox.h). --bind binds a directory of this machine
// (absolute) over PATH of the host (made when missing), for as long as the program runs. CACHE_DIR,
// outside any case, keeps what cases may share (the MariaDB data-directory template); it is made if
// missing. --lazyfs puts LazyFS over PATH of the host (a directory), all such paths served by one
// LazyFS process configured by DIR/state/lazyfs.toml, its fault FIFO fed the lines of
// DIR/state/lazyfs-commands (see sandbox.h). The program's environment is PATH, HOME, LANG and TERM
// of a root login (TERM taken from the caller when set), the sanitizer options of the caller, and
// every --env entry, which wins.
//
// --panel-release publishes the panel's signed release set of the test build into the
// case (state/www); serve it with --serve 18082=/var/lib/simhost/www/files
// --serve 18081=/var/lib/simhost/www/repo.
//
// --real-packages makes a host with the build machine's real dnf and rpm over the test
// build's packages (tests/e2e/packages); serve its mirror and libguestfs server as well with
// --serve 18084=PACKAGES/mirror --serve 18083=PACKAGES/libguestfs, PACKAGES being
// build/test/simhost-packages.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "simhost/host_case.h"
#include "simhost/sandbox.h"
#include "support/panel_release.h"

// The leak checker stops the process's threads through a helper it clones, and
// that cannot be done from a process that has entered a new PID namespace.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

constexpr std::string_view kUsage =
    "usage: zelvora-simhost --new-case DIR [--os NAME] [--panel-release] [--real-packages]\n"
    "       zelvora-simhost --case DIR [--env NAME=VALUE]... [--listen PORT]... "
    "[--serve PORT=DIR]... [--serve-tls PORT=DIR]... [--bind DIR=PATH]... [--lazyfs PATH]... "
    "[--cache CACHE_DIR] "
    "-- PROGRAM "
    "[ARGUMENT]...\n";

int Usage() {
  std::fputs(kUsage.data(), stderr);
  return 2;
}

std::map<std::string, std::string> DefaultEnvironment() {
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/root/bin"},
      {"HOME", "/root"},
      {"LANG", "C.UTF-8"},
      {"TERM", "xterm"},
  };
  for (const char* name : {"TERM", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

int NewCase(int argc, char** argv) {
  std::string_view name = "almalinux-8";
  bool panel_release = false;
  std::string packages_dir;
  if (argc < 3) return Usage();
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--os" && i + 1 < argc) {
      name = argv[++i];
    } else if (arg == "--panel-release") {
      panel_release = true;
    } else if (arg == "--real-packages") {
      packages_dir = ZELVORA_SIMHOST_PACKAGES_DIR;
    } else {
      return Usage();
    }
  }
  const std::optional<zelvora::simhost::Os> os = zelvora::simhost::OsNamed(name);
  if (!os) return Usage();
  try {
    const std::string dir = argv[2];
    zelvora::simhost::MakeCase(dir, *os, ZELVORA_E2E_STUB_SOURCE, packages_dir);
    if (panel_release) {
      zelvora::simhost::WriteWholeFile(
          dir + "/state/http-faults.json",
          zelvora::e2e::PublishPanelRelease({}, dir + "/state/www", ZELVORA_E2E_KEYS_DIR));
      if (!packages_dir.empty()) zelvora::simhost::PublishPanelPackages(dir, packages_dir);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "simhost: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--new-case") return NewCase(argc, argv);
  zelvora::simhost::Options options;
  std::map<std::string, std::string> env = DefaultEnvironment();
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    const std::size_t eq = value.find('=');
    if (arg == "--case") {
      options.case_dir = value;
    } else if (arg == "--env" && eq != std::string::npos) {
      env[value.substr(0, eq)] = value.substr(eq + 1);
    } else if (arg == "--cache") {
      options.cache_dir = value;
    } else if (arg == "--listen") {
      options.listen_ports.push_back(std::atoi(value.c_str()));
    } else if (arg == "--bind" && eq != std::string::npos && value[0] == '/' &&
               value[eq + 1] == '/') {
      options.binds.push_back({value.substr(0, eq), value.substr(eq + 1)});
    } else if (arg == "--lazyfs" && value[0] == '/') {
      options.lazyfs_paths.push_back(value);
      options.lazyfs_program = ZELVORA_LAZYFS_BINARY;
    } else if ((arg == "--serve" || arg == "--serve-tls") && eq != std::string::npos) {
      options.servers.push_back(
          {std::atoi(value.substr(0, eq).c_str()), value.substr(eq + 1), arg == "--serve-tls"});
    } else {
      return Usage();
    }
  }
  for (; i < argc; ++i) options.command.push_back(argv[i]);
  if (options.case_dir.empty() || options.command.empty()) return Usage();
  for (const auto& [name, value] : env) options.env.push_back(name + "=" + value);
  return zelvora::simhost::RunInSandbox(options);
}
