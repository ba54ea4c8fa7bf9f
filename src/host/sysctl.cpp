/*
 * Writes missing drop-in files and applies marked settings, one map entry at a time in path order,
 * stopping at the first failure.
 */
#include "host/sysctl.h"

#include <sys/types.h>

#include "fs/files.h"

namespace zelvora::host {
namespace {

constexpr mode_t kDropInMode = 0644;

}  // namespace

Status SetSysCtl(proc::Runner& runner, const SysCtlSettings& input) {
  for (const auto& [path, setting] : input) {
    if (!fs::Exists(path)) {
      if (auto written = fs::WriteFile(path, setting.setting, kDropInMode); !written) {
        return written;
      }
    }
    // Applied even when the file already existed, using the value from input and not the file's
    // content.
    if (setting.apply_now) {
      if (auto applied = runner.Run({.program = "sysctl", .args = {setting.setting}}).output;
          !applied) {
        return Fail(applied.error());
      }
    }
  }
  return {};
}

}  // namespace zelvora::host
