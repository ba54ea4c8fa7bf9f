/*
 * Builds dnf command lines and runs them through the caller's runner, returning an empty success
 * or the error. The public functions share DnfExec, which puts --assumeyes before the subcommand
 * and streams the output instead of returning it. Excluding packages is the one operation with a
 * prerequisite: it consults the rpm database and may install a plugin package before
 * config-manager runs.
 */
#include "pkgmgr/dnf.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "pkgmgr/rpm.h"

namespace zelvora::pkgmgr {
namespace {

// Package-manager runs take as long as they take.
Status DnfExec(proc::Runner& runner, std::string_view command,
               const std::vector<std::string>& cmd_args) {
  std::vector<std::string> args{"--assumeyes", std::string(command)};
  args.insert(args.end(), cmd_args.begin(), cmd_args.end());
  auto ran = runner
                 .Run({.program = "dnf", .args = std::move(args)},
                      {.context = proc::Context::Background(), .output = proc::Output::kStreamed})
                 .output;
  if (!ran) return Fail(ran.error());
  return {};
}

}  // namespace

Status DnfInstall(proc::Runner& runner, const std::vector<std::string>& packages) {
  return DnfExec(runner, "install", packages);
}

Status DnfEnableRepo(proc::Runner& runner, std::string_view repo) {
  return DnfExec(runner, "config-manager", {"--enable", std::string(repo)});
}

Status DnfClean(proc::Runner& runner, const std::vector<std::string>& args) {
  return DnfExec(runner, "clean", args);
}

Status DnfModuleDisable(proc::Runner& runner, std::string_view module) {
  return DnfExec(runner, "module", {"disable", std::string(module)});
}

Status DnfExcludePackages(proc::Runner& runner, std::string_view repo,
                          const std::vector<std::string>& packages) {
  auto installed = PackageIsInstalled(runner, kDnfPluginsCorePackage);
  if (!installed) {
    return WrapFail(fmt::format("Failed to check if package {} is installed",
                                gotext::Quote(kDnfPluginsCorePackage)),
                    installed.error());
  }
  // A failed query has already returned, so false here means rpm did list packages and this one
  // was not among them.
  if (!*installed) {
    if (auto done = DnfInstall(runner, {std::string(kDnfPluginsCorePackage)}); !done) {
      return WrapFail("Failed to install dependencies", done.error());
    }
  }
  // All names travel in one argument: packages a and b give "--setopt=*.exclude=a b". An empty
  // list leaves nothing after the equals sign.
  const std::string set_opt = fmt::format("--setopt=*.exclude={}", fmt::join(packages, " "));
  return DnfExec(runner, "config-manager", {"--save", set_opt, std::string(repo)});
}

}  // namespace zelvora::pkgmgr
