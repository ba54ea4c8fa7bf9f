#include "pkgmgr/dnf.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "pkgmgr/rpm.h"
#include "proc/exec.h"

namespace zelvora::pkgmgr {
namespace {

Status DnfExec(const proc::Context& ctx, std::string_view command,
               const std::vector<std::string>& cmd_args) {
  std::vector<std::string> args{"--assumeyes", std::string(command)};
  args.insert(args.end(), cmd_args.begin(), cmd_args.end());
  return proc::ExecContext(ctx, {}, "dnf", args);
}

// Package-manager runs take as long as they take.
Status DnfExec(std::string_view command, const std::vector<std::string>& cmd_args) {
  return DnfExec(proc::Context::Background(), command, cmd_args);
}

}  // namespace

Status DnfInstall(const std::vector<std::string>& packages) { return DnfExec("install", packages); }

Status DnfEnableRepo(std::string_view repo) {
  return DnfExec("config-manager", {"--enable", std::string(repo)});
}

Status DnfClean(const std::vector<std::string>& args) { return DnfExec("clean", args); }

Status DnfModuleDisable(std::string_view module) {
  return DnfExec("module", {"disable", std::string(module)});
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
  const std::string set_opt = fmt::format("--setopt=*.exclude={}", fmt::join(packages, " "));
  return DnfExec("config-manager", {"--save", set_opt, std::string(repo)});
}

}  // namespace zelvora::pkgmgr
