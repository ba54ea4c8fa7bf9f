// A new case directory of the simulated host (see sandbox.h): a minimal host of
// the chosen OS on an Intel CPU with VT-x, 4 GiB of memory and kvm_intel loaded,
// SELinux enforcing, and the stub host programs at the paths RHEL 8 has them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::simhost {

enum class Os { kAlmaLinux8, kCentOsStream8, kCentOsLinux8, kRockyLinux8, kAlmaLinux9 };

// Fills `dir` (created if missing); `stub_source` is the stand-ins' program (stubs/stub.py:
// its modules and the stand-in server beside it come along), answered through the
// build's stand-in client (stubs/stub_client.cpp) at each host program's path. With
// `packages_dir` (the output of packages/build_packages.py) the host runs the build
// machine's real dnf and rpm over the package database and files of a fresh host of the
// OS, and the other host programs come from its packages; without it dnf and rpm are
// stand-ins too. Throws std::filesystem::filesystem_error or std::runtime_error when it
// cannot.
void MakeCase(const std::string& dir, Os os, const std::string& stub_source,
              const std::string& packages_dir = "");

// Describes the host to its stubs (the OS's packages and repositories, and `packages`
// installed besides) and lays the files of those packages into the case's layer.
// A host with real packages (`packages_dir` set) takes no packages besides.
void DescribeHost(const std::string& dir, Os os, const std::vector<std::string>& packages,
                  const std::string& stub_source, const std::string& packages_dir = "");

// The loopback servers a host with real packages needs besides the panel's: the
// distribution's mirror and the libguestfs server, as (port, directory).
std::vector<std::pair<int, std::string>> PackageServers(const std::string& packages_dir);
// Puts the panel's package repository beside the published repository file, under
// the case's state/www/repo, where kadrimoor.repo points.
void PublishPanelPackages(const std::string& dir, const std::string& packages_dir);

// The OS's name on the command line of zelvora-simhost ("almalinux-8", ...), and back.
std::string_view OsName(Os os);
std::optional<Os> OsNamed(std::string_view name);

// Runs a program with an argument vector and waits for it; throws std::runtime_error
// unless it exits with status 0.
void RunChecked(const std::vector<std::string>& argv);

// Makes `path` absent on the host, whatever the build machine has there; a file
// that the case puts there later wins (the whiteouts are laid first).
void HidePath(const std::string& dir, std::string_view path);

// /etc/os-release of a typical host of the OS.
std::string_view OsReleaseText(Os os);
// /proc/meminfo of a host with that much memory in KiB.
std::string MeminfoText(unsigned long long kib);
// Writes a whole file, creating its parent directories, and sets its mode.
void WriteWholeFile(const std::string& path, std::string_view content, mode_t mode = 0644);

}  // namespace zelvora::simhost
