#include "host/services.h"

#include <fmt/format.h>

#include "logger/logger.h"
#include "proc/exec.h"

namespace zelvora::host {
namespace {

Status SystemCtlExec(std::string_view command, const std::vector<std::string>& services) {
  for (const std::string& service : services) {
    auto ran = proc::Exec("systemctl", {std::string(command), service});
    if (!ran) {
      return WrapFail(fmt::format("failed to execute 'systemctl {} {}'", command, service),
                      ran.error());
    }
  }
  return {};
}

// A start or restart whose failure carries the services' journal in front.
Status SystemCtlExecWithJournal(std::string_view command,
                                const std::vector<std::string>& services) {
  auto done = SystemCtlExec(command, services);
  if (done) return {};
  std::string journal;
  if (auto fetched = JournalCtl(services); fetched) {
    journal = std::move(*fetched);
  } else {
    logger::Get().log.Error(fetched.error().message());
  }
  logger::Get().log.Error(journal);
  return WrapFail(journal, done.error());
}

}  // namespace

Status SystemCtlEnable(const std::vector<std::string>& services) {
  return SystemCtlExec("enable", services);
}

Status SystemCtlStop(const std::vector<std::string>& services) {
  return SystemCtlExec("stop", services);
}

Status SystemCtlDisable(const std::vector<std::string>& services) {
  return SystemCtlExec("disable", services);
}

Status SystemCtlStart(const std::vector<std::string>& services) {
  return SystemCtlExecWithJournal("start", services);
}

Status SystemCtlRestart(const std::vector<std::string>& services) {
  return SystemCtlExecWithJournal("restart", services);
}

Status SystemCtlStartAndEnable(const std::vector<std::string>& services) {
  if (auto started = SystemCtlStart(services); !started) return started;
  return SystemCtlExec("enable", services);
}

Status SystemCtlStopAndDisable(const std::vector<std::string>& services) {
  if (auto stopped = SystemCtlExec("stop", services); !stopped) return stopped;
  return SystemCtlExec("disable", services);
}

Result<std::string> JournalCtl(const std::vector<std::string>& services) {
  std::vector<std::string> args{"-n", "30", "--no-pager"};
  for (const std::string& service : services) {
    if (service.empty()) return Fail("empty service name");
    args.push_back("--unit");
    args.push_back(service);
  }
  return proc::Exec("journalctl", args);
}

}  // namespace zelvora::host
