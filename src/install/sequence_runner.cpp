#include "install/sequence_runner.h"

#include <array>

namespace zelvora::install {
namespace {

constexpr std::array<std::string_view, 30> kStepNames = {
    "CreateDirectories",
    "CreateVersionFiles",
    "CreateUseOpensslMarker",
    "DisableSelinux",
    "AddLinuxUser",
    "InstallSystemRepositoriesCentOs8",
    "InstallSystemRepositoriesCentOsStream8",
    "InstallSystemRepositoriesAlmaLinux8",
    "DnfEnableRepo powertools",
    "DnfEnableRepo epel",
    "InstallDependenciesCentOs8",
    "InstallMNDependenciesCentOs8",
    "InstallKVMRepositories",
    "InstallKVMDependenciesCentOs8",
    "InstallKVMDependenciesAlmaLinux",
    "InstallLibguestfsAlmaLinux",
    "InstallZelvoraYumRepos",
    "DisableLibvirtNetworking",
    "ConfigureFirewall",
    "InstallSlaveStack",
    "InstallMNStack",
    "ConfigureDHCPD",
    "ConfigureNetworking",
    "InstallSlaveSoftware",
    "PrepareAuthData",
    "DbInstallEngine",
    "DbConfigure",
    "DbApplyInitialSchema",
    "InstallMNSoftware",
    "DbPostInstallationChanges",
};
static_assert(kStepNames.size() == static_cast<std::size_t>(StepId::kDbPostInstallationChanges) + 1,
              "one name per step");

}  // namespace

std::string_view StepName(StepId id) { return kStepNames[static_cast<std::size_t>(id)]; }

Status RunSteps(std::span<const SequenceStep> steps, NodeState& state) {
  for (const SequenceStep& step : steps) {
    if (Status done = step.run(state); !done) return WrapFail(step.failure, done.error());
  }
  return {};
}

Status RunSequence(const Sequence& sequence, proc::Runner& runner) {
  if (const ErrorList failures = sequence.pre_checks(runner); !failures.empty()) {
    PrintPreCheckFailures(failures);
    return Fail("the node pre-checks refused the host", ErrorKind::kRefused);
  }
  NodeState state{.runner = runner};
  if (Status done = RunSteps(sequence.steps, state); !done) return done;
  sequence.completed(state);
  return {};
}

}  // namespace zelvora::install
