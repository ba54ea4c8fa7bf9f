// Changes to the host's software, only through dnf. Every run streams dnf's
// output into the log while it runs and has no time limit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "proc/runner.h"

namespace zelvora::pkgmgr {

inline constexpr std::string_view kDnfPluginsCorePackage = "dnf-plugins-core";

// dnf --assumeyes install <packages...>
Status DnfInstall(proc::Runner& runner, const std::vector<std::string>& packages);
// dnf --assumeyes config-manager --enable <repo>
Status DnfEnableRepo(proc::Runner& runner, std::string_view repo);
// dnf --assumeyes clean <args...>
Status DnfClean(proc::Runner& runner, const std::vector<std::string>& args);
// dnf --assumeyes module disable <module>
Status DnfModuleDisable(proc::Runner& runner, std::string_view module);

// Saves "exclude=<packages joined by blanks>" into the repository's
// configuration with config-manager, installing dnf-plugins-core first when it
// is missing.
Status DnfExcludePackages(proc::Runner& runner, std::string_view repo,
                          const std::vector<std::string>& packages);

}  // namespace zelvora::pkgmgr
