// Persistent kernel parameters: a drop-in file per setting under
// /etc/sysctl.d/, optionally applied to the running kernel at once.
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "proc/runner.h"

namespace zelvora::host {

struct SysCtlSetting {
  std::string setting;  // "name=value": the file's whole content and sysctl's argument
  bool apply_now;       // also run "sysctl <setting>"
};

// Drop-in file path -> setting.
using SysCtlSettings = std::map<std::string, SysCtlSetting>;

// Writes each setting to its file unless a file already exists there (an
// existing file is left as it is), then applies those marked apply_now.
Status SetSysCtl(proc::Runner& runner, const SysCtlSettings& input);

}  // namespace zelvora::host
