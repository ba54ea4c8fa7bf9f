/*
 * Runs the host checks of each suite in a fixed order and gathers their errors into one list,
 * which PrintPreCheckFailures turns into the operator's report. A failed check does not end its
 * suite: Record stores the error and the next check runs. An empty list therefore means that
 * nothing refused the host. What a resumed installation has changed lifts just the checks that its
 * own work would make fail.
 */
#include "install/prechecks.h"

#include <cstdint>
#include <string_view>

#include "base/output.h"
#include "install/checks.h"
#include "install/db_engine.h"
#include "logger/logger.h"

namespace zelvora::install {
namespace {

const std::vector<std::string> kKvmPorts = {"6767"};
const std::vector<std::string> kMnPorts = {"5656", "80"};
constexpr std::uint64_t kMinimumMemoryRequired = 1073741824;  // 1 GiB, for both node kinds
constexpr std::string_view kDbEnginePackages[] = {"mariadb-server", "mysql-server"};

// A passing outcome adds nothing, so the list's length is the number of refusals.
void Record(ErrorList& failures, const Status& outcome) {
  if (!outcome) failures.push_back(outcome.error());
}

}  // namespace

ErrorList PreChecksGeneral(proc::Runner& runner, const ResumedChanges& resumed) {
  logger::Get().log.Info("Running general system pre-checks");
  ErrorList failures;
  Record(failures, CheckIsRoot());
  Record(failures, CheckOsSupported());
  Record(failures, CheckKernelSupported(runner));
  // Once the software step has started, the panel's files may already be here, and this check
  // would refuse the installation's own work.
  if (!resumed.panel_installed) Record(failures, CheckAlreadyInstalled());
  Record(failures, CheckVirtualizationSupported(runner));
  Record(failures, CheckDnfInstalled());
  Record(failures, CheckCpanelNotInstalled());
  Record(failures, CheckDirectAdminNotInstalled());
  return failures;
}

ErrorList PreChecksKVM(proc::Runner& runner, const ResumedChanges& /*resumed*/) {
  return PreChecksKVM(runner, kKvmPorts);
}

// The compute-node suite runs no program; it takes the runner as every suite does.
ErrorList PreChecksKVM(proc::Runner& /*runner*/, const std::vector<std::string>& ports) {
  logger::Get().log.Info("Running pre-checks for KVM virtualization node");
  ErrorList failures;
  Record(failures, CheckVirtualizationAvailable());
  Record(failures, CheckKvmModules());
  // One call for the whole list adds at most one failure, however many of the ports are busy.
  Record(failures, CheckFreePorts(ports));
  Record(failures, CheckTotalMemory(kMinimumMemoryRequired));
  return failures;
}

ErrorList PreChecksMN(proc::Runner& runner, const ResumedChanges& resumed) {
  return PreChecksMN(runner, kMnPorts, resumed);
}

ErrorList PreChecksMN(proc::Runner& runner, const std::vector<std::string>& ports,
                      const ResumedChanges& resumed) {
  logger::Get().log.Info("Running pre-checks for management node");
  ErrorList failures;
  // One call per port, so that each busy port is reported on its own.
  for (const std::string& port : ports) Record(failures, CheckFreePorts({port}));
  Record(failures, CheckTotalMemory(kMinimumMemoryRequired));
  // On a resume only the entry equal to kMariadbPackage is passed over; the other engine still
  // refuses the host.
  for (std::string_view pkg : kDbEnginePackages) {
    // The engine that the resumed installation put there itself is no refusal.
    if (resumed.db_engine_installed && pkg == kMariadbPackage) continue;
    Record(failures, CheckDbEngineInstalled(runner, pkg));
  }
  return failures;
}

void PrintPreCheckFailures(const ErrorList& failures) {
  // The heading is written even for an empty list, so call this only when there are failures.
  std::string report = "Installation pre-checks were not passed:\n";
  for (const Error& failure : failures) report += "- " + failure.message() + "\n";
  WriteOut(report);
}

}  // namespace zelvora::install
