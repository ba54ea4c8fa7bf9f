/*
 * Drives systemctl one unit at a time and reports the first failure. All the commands go through
 * SystemCtlExec; start and restart add a wrapper that fetches the journal when a unit fails.
 * Nothing is rolled back, so units handled before a failure keep their new state.
 */
#include "host/services.h"

#include <fmt/format.h>

#include "logger/logger.h"

namespace zelvora::host {
namespace {

Status SystemCtlExec(proc::Runner& runner, std::string_view command,
                     const std::vector<std::string>& services) {
  // With units a, b and c, a failure on b returns at once and c is never tried. An empty list
  // succeeds without running anything.
  for (const std::string& service : services) {
    auto ran = runner.Run({.program = "systemctl", .args = {std::string(command), service}}).output;
    if (!ran) {
      return WrapFail(fmt::format("failed to execute 'systemctl {} {}'", command, service),
                      ran.error());
    }
  }
  return {};
}

// A start or restart whose failure carries the services' journal in front.
Status SystemCtlExecWithJournal(proc::Runner& runner, std::string_view command,
                                const std::vector<std::string>& services) {
  auto done = SystemCtlExec(runner, command, services);
  if (done) return {};
  std::string journal;
  // The journal covers the whole list, including units not reached. If fetching it fails, that
  // error is only logged, and the systemctl failure is still what the caller gets, with an empty
  // journal.
  if (auto fetched = JournalCtl(runner, services); fetched) {
    journal = std::move(*fetched);
  } else {
    logger::Get().log.Error(fetched.error().message());
  }
  logger::Get().log.Error(journal);
  return WrapFail(journal, done.error());
}

}  // namespace

Status SystemCtlEnable(proc::Runner& runner, const std::vector<std::string>& services) {
  return SystemCtlExec(runner, "enable", services);
}

Status SystemCtlStop(proc::Runner& runner, const std::vector<std::string>& services) {
  return SystemCtlExec(runner, "stop", services);
}

Status SystemCtlDisable(proc::Runner& runner, const std::vector<std::string>& services) {
  return SystemCtlExec(runner, "disable", services);
}

Status SystemCtlStart(proc::Runner& runner, const std::vector<std::string>& services) {
  return SystemCtlExecWithJournal(runner, "start", services);
}

Status SystemCtlRestart(proc::Runner& runner, const std::vector<std::string>& services) {
  return SystemCtlExecWithJournal(runner, "restart", services);
}

Status SystemCtlStartAndEnable(proc::Runner& runner, const std::vector<std::string>& services) {
  // A failed start returns before any unit is enabled. A failure to enable leaves the units
  // running and carries no journal.
  if (auto started = SystemCtlStart(runner, services); !started) return started;
  return SystemCtlExec(runner, "enable", services);
}

Status SystemCtlStopAndDisable(proc::Runner& runner, const std::vector<std::string>& services) {
  // Units are disabled only after every one has stopped.
  if (auto stopped = SystemCtlExec(runner, "stop", services); !stopped) return stopped;
  return SystemCtlExec(runner, "disable", services);
}

Result<std::string> JournalCtl(proc::Runner& runner, const std::vector<std::string>& services) {
  std::vector<std::string> args{"-n", "30", "--no-pager"};
  for (const std::string& service : services) {
    // An empty name is refused before journalctl runs at all.
    if (service.empty()) return Fail("empty service name");
    args.push_back("--unit");
    args.push_back(service);
  }
  return runner.Run({.program = "journalctl", .args = std::move(args)}).output;
}

}  // namespace zelvora::host
