#include "pkgmgr/dnf.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "pkgmgr/rpm.h"
#include "proc/exec.h"

namespace zelvora::pkgmgr {
namespace {

Status dnfExec(const proc::Context& ctx, std::string_view command,
               const std::vector<std::string>& cmdArgs) {
  std::vector<std::string> args{"--assumeyes", std::string(command)};
  args.insert(args.end(), cmdArgs.begin(), cmdArgs.end());
  return proc::ExecContext(ctx, {}, "dnf", args);
}

// Package-manager runs take as long as they take.
Status dnfExec(std::string_view command, const std::vector<std::string>& cmdArgs) {
  return dnfExec(proc::Context::Background(), command, cmdArgs);
}

}  // namespace

Status DnfInstall(const std::vector<std::string>& packages) { return dnfExec("install", packages); }

Status DnfEnableRepo(std::string_view repo) {
  return dnfExec("config-manager", {"--enable", std::string(repo)});
}

Status DnfClean(const std::vector<std::string>& args) { return dnfExec("clean", args); }

Status DnfModuleDisable(std::string_view module) {
  return dnfExec("module", {"disable", std::string(module)});
}

Status DnfExcludePackages(std::string_view repo, const std::vector<std::string>& packages) {
  auto installed = PackageIsInstalled(kDnfPluginsCorePackage);
  if (!installed) {
    return WrapFail(fmt::format("Failed to check if package {} is installed",
                                gotext::Quote(kDnfPluginsCorePackage)),
                    installed.error());
  }
  if (!*installed) {
    if (auto done = DnfInstall({std::string(kDnfPluginsCorePackage)}); !done) {
      return WrapFail("Failed to install dependencies", done.error());
    }
  }
  const std::string setOpt = fmt::format("--setopt=*.exclude={}", fmt::join(packages, " "));
  return dnfExec("config-manager", {"--save", setOpt, std::string(repo)});
}

}  // namespace zelvora::pkgmgr
