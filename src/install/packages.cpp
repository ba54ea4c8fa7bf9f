/*
 * Two paths lead from the public steps to dnf. The single-set steps go through InstallPackageSet,
 * which runs dnf and then brings up at most one service; the two stack steps go through
 * InstallStack, which puts the PHP link between those actions. Each step returns at its first
 * failure and undoes nothing done before it.
 */
#include "install/packages.h"

#include <fmt/format.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs/files.h"
#include "host/services.h"
#include "install/identity.h"
#include "install/repositories.h"
#include "logger/logger.h"
#include "pkgmgr/dnf.h"

namespace zelvora::install {
namespace {

void Progress(std::string_view line) { logger::Get().log.Info(line); }

std::vector<std::string> Names(std::span<const std::string_view> names) {
  // The iterator pair picks the range constructor, which copies each view into a string of its own
  // and keeps the array's order.
  return {names.begin(), names.end()};
}

// One dnf run for the list, then the service started and enabled (none: "").
Status InstallPackageSet(proc::Runner& runner, const std::vector<std::string>& packages,
                         std::string_view failure, std::string_view service) {
  if (Status done = pkgmgr::DnfInstall(runner, packages); !done)
    return WrapFail(failure, done.error());
  // An empty name ends the step after dnf, as for the management node's dependencies.
  if (service.empty()) return {};
  return host::SystemCtlStartAndEnable(runner, {std::string(service)});
}

// The stack's PHP becomes the host's php: whatever stood at the link's path
// goes first, so the link is made anew on every run. A link there goes too when
// it leads nowhere (the stack's PHP removed since an earlier run).
Status LinkStackPhp(const NodeState& state) {
  const std::string_view php_link = kPhpLink;
  // Only the link's own place gets the root; its target stays a host path. With root "/mnt",
  // /mnt/usr/bin/php points to /usr/local/zlvstack/php7/bin/php.
  const std::string link = state.Path(php_link);
  if (Status removed = fs::RemoveEntry(link); !removed) return removed;
  if (::symlink(std::string(kStackPhp).c_str(), link.c_str()) != 0) {
    // Saved first, since building the message may change errno.
    const int err = errno;
    return WrapFail(fmt::format("Failed to create symlink {} to file {}", kStackPhp, php_link),
                    Error::FromErrno(err, "symlink", fmt::format("{} {}", kStackPhp, php_link)));
  }
  return {};
}

Status InstallStack(NodeState& state, const std::vector<std::string>& packages) {
  if (SkipDependenciesInstall(state)) return {};
  proc::Runner& runner = state.runner;
  Progress(fmt::format("** Installing {} stack components", kProductName));
  if (Status done = pkgmgr::DnfInstall(runner, packages); !done) {
    return WrapFail("Failed to install dependencies", done.error());
  }
  Progress(fmt::format("** Configuring {} PHP ", kProductName));
  // Linked only after dnf succeeded, so a failed installation leaves the host's earlier php in
  // place.
  if (Status linked = LinkStackPhp(state); !linked) return linked;
  return host::SystemCtlStartAndEnable(runner, Names(kStackServices));
}

}  // namespace

Status InstallDependenciesCentOs8(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  Progress("** Installing required packages");
  // InstallPackageSet takes one service, so a second entry in kCommonServices would not be started
  // from here.
  return InstallPackageSet(state.runner, Names(kCommonPackages), "Failed to install dependencies",
                           kCommonServices[0]);
}

Status InstallKVMDependencies(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  Progress("** Installing KVM software");
  return InstallPackageSet(state.runner, Names(state.distribution.kvm_packages),
                           "Failed to install dependencies", kKvmServices[0]);
}

Status InstallMNDependenciesCentOs8(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  Progress("** Installing MN dependencies");
  return InstallPackageSet(state.runner, Names(kMnPackages), "Failed to install dependencies", "");
}

Status InstallIptablesCentOs8(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  return InstallPackageSet(state.runner, Names(kIptablesPackages), "failed to install dependencies",
                           kIptablesServices[0]);
}

Status InstallSlaveStack(NodeState& state) {
  return InstallStack(state, Names(kSlaveStackPackages));
}

// Differs from InstallSlaveStack in the package list alone; link and services are the same.
Status InstallMNStack(NodeState& state) { return InstallStack(state, Names(kMnStackPackages)); }

}  // namespace zelvora::install
