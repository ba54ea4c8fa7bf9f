// systemd services: start, restart, enable, stop and disable lists of units
// through systemctl, with the units' recent journal attached to a failed start
// or restart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "proc/runner.h"

namespace zelvora::host {

// Each runs "systemctl <command> <service>" per service, in order, and stops
// at the first failure: "failed to execute 'systemctl <command> <service>': ...".
Status SystemCtlEnable(proc::Runner& runner, const std::vector<std::string>& services);
Status SystemCtlStop(proc::Runner& runner, const std::vector<std::string>& services);
Status SystemCtlDisable(proc::Runner& runner, const std::vector<std::string>& services);

// On failure the last journal lines of all the services are logged at error
// level and head the returned message ("<journal>: <failure>").
Status SystemCtlStart(proc::Runner& runner, const std::vector<std::string>& services);
Status SystemCtlRestart(proc::Runner& runner, const std::vector<std::string>& services);

// Starts all services, then enables all.
Status SystemCtlStartAndEnable(proc::Runner& runner, const std::vector<std::string>& services);
// Stops all services, then disables all.
Status SystemCtlStopAndDisable(proc::Runner& runner, const std::vector<std::string>& services);

// The last 30 journal lines of the units, without a pager.
Result<std::string> JournalCtl(proc::Runner& runner, const std::vector<std::string>& services);

}  // namespace zelvora::host
