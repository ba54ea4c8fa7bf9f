// A new case directory of the simulated host (see sandbox.h): a minimal host of
// the chosen OS on an Intel CPU with VT-x, 4 GiB of memory and kvm_intel loaded,
// SELinux enforcing, and the stub host programs at the paths RHEL 8 has them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::simhost {

enum class Os { kAlmaLinux8, kCentOsStream8, kCentOsLinux8, kRockyLinux8, kAlmaLinux9 };

// Fills `dir` (created if missing); `stub_source` is the stub program to install
// (stubs/stub.py; its modules beside it come along).
// Throws std::filesystem::filesystem_error or std::runtime_error when it cannot.
void MakeCase(const std::string& dir, Os os, const std::string& stub_source);

// Describes the host to its stubs (the OS's packages and repositories, and `packages`
// installed besides) and lays the files of those packages into the case's layer.
void DescribeHost(const std::string& dir, Os os, const std::vector<std::string>& packages,
                  const std::string& stub_source);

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
