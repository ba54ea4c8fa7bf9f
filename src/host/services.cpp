#include "host/services.h"

#include <fmt/format.h>

#include "logger/logger.h"
#include "proc/exec.h"

namespace zelvora::host {
namespace {

Status systemCtlExec(std::string_view command, const std::vector<std::string>& services) {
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
Status systemCtlExecWithJournal(std::string_view command,
                                const std::vector<std::string>& services) {
  auto done = systemCtlExec(command, services);
  if (done) return {};
  std::string journal;
  if (auto fetched = JournalCtl(services); fetched) {
    journal = std::move(*fetched);
  } else {
    logger::Get().Logger.Error(fetched.error().message());
  }
  logger::Get().Logger.Error(journal);
  return WrapFail(journal, done.error());
}

}  // namespace

Status SystemCtlEnable(const std::vector<std::string>& services) {
  return systemCtlExec("enable", services);
}

Status SystemCtlStop(const std::vector<std::string>& services) {
  return systemCtlExec("stop", services);
}

Status SystemCtlDisable(const std::vector<std::string>& services) {
  return systemCtlExec("disable", services);
}

Status SystemCtlStart(const std::vector<std::string>& services) {
  return systemCtlExecWithJournal("start", services);
}

Status SystemCtlRestart(const std::vector<std::string>& services) {
  return systemCtlExecWithJournal("restart", services);
}

Status SystemCtlStartAndEnable(const std::vector<std::string>& services) {
  if (auto started = SystemCtlStart(services); !started) return started;
  return systemCtlExec("enable", services);
}

Status SystemCtlStopAndDisable(const std::vector<std::string>& services) {
  if (auto stopped = systemCtlExec("stop", services); !stopped) return stopped;
  return systemCtlExec("disable", services);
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
