#include "host/sysctl.h"

#include <sys/types.h>

#include "fs/files.h"
#include "proc/exec.h"

namespace zelvora::host {
namespace {

constexpr mode_t kDropInMode = 0644;

}  // namespace

Status SetSysCtl(const SysCtlSettings& input) {
  for (const auto& [path, setting] : input) {
    if (!fs::Exists(path)) {
      if (auto written = fs::WriteFile(path, setting.setting, kDropInMode); !written) {
        return written;
      }
    }
    if (setting.apply_now) {
      if (auto applied = proc::Exec("sysctl", {setting.setting}); !applied) {
        return Fail(applied.error());
      }
    }
  }
  return {};
}

}  // namespace zelvora::host
