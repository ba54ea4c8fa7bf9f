// The individual host checks of the pre-check suites. Each only looks at the
// host (files under /proc, paths, programs that report, a listening socket it
// closes at once) and returns an error when the host is unsuitable.
//
// Each check that reads something is split in two: the public check reads the
// fixed path or runs the program, and a rule decides on what was read, so the
// rules can be tried on small fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "host/os_release.h"
#include "install/profiles.h"
#include "proc/runner.h"

namespace zelvora::install {

Status CheckIsRoot();
Status CheckAlreadyInstalled();
Status CheckOsSupported();
Status CheckKernelSupported(proc::Runner& runner);
Status CheckVirtualizationSupported(proc::Runner& runner);
Status CheckDnfInstalled();
Status CheckCpanelNotInstalled();
Status CheckDirectAdminNotInstalled();
Status CheckVirtualizationAvailable();
Status CheckKvmModules();
// Opens and at once closes a listening TCP socket on all addresses at each
// port (decimal text) in order; the first that cannot be opened fails.
Status CheckFreePorts(const std::vector<std::string>& ports);
Status CheckTotalMemory(std::uint64_t minimum_memory_required_kvm);
// Fails when the package is installed, or when the package list cannot be read.
Status CheckDbEngineInstalled(proc::Runner& runner, std::string_view pkg);

// The rules behind the checks, on what the checks read.

// The walk over the profile table, after logging "Detected OS: %q %q".
Status OsSupportedRule(const host::OsReleaseResult& read, const std::vector<OsProfile>& table);
// `uname_output` is the outcome of `uname -r`; a failed run passes.
Status KernelSupportedRule(const Result<std::string>& uname_output);
// `detect_virt_output` is the outcome of `systemd-detect-virt`; a failed run passes.
Status VirtualizationSupportedRule(const Result<std::string>& detect_virt_output);
// `cpuinfo` is the outcome of reading /proc/cpuinfo; a failed read is the failure.
Status VirtualizationAvailableRule(const Result<std::string>& cpuinfo);
// `modules` is the outcome of reading /proc/modules; a failed read is the failure.
Status KvmModulesRule(const Result<std::string>& modules);
// The total memory in bytes: the MemTotal figure (kB) of a /proc/meminfo text times 1024.
Result<std::uint64_t> TotalMemoryFromMeminfo(std::string_view meminfo);
Status TotalMemoryRule(const Result<std::uint64_t>& total, std::uint64_t minimum);

}  // namespace zelvora::install
