// A run on the installer's own standard output (the terminal), for `clear`.
#include <sys/wait.h>

#include "base/gotext.h"
#include "proc/child_process.h"
#include "proc/host_runs.h"

namespace zelvora::proc {

RunResult RunOnTerminal(const Command& command, const RunPolicy& policy) {
  auto child = ChildProcess::Start(ChildSpecOf(command, policy));
  if (!child) return {Fail(std::move(child.error().error)), -1};
  const int status = child->Wait();
  if (!WIFEXITED(status)) {
    return {Fail(gotext::WaitStatusText(status), ErrorKind::kHostProgram), -1};
  }
  if (WEXITSTATUS(status) != 0) {
    return {Fail(gotext::WaitStatusText(status), ErrorKind::kHostProgram), WEXITSTATUS(status)};
  }
  return {std::string(), 0};
}

}  // namespace zelvora::proc
