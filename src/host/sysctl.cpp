#include "host/sysctl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/exec.h"
#include "common/files.h"
#include "common/output.h"
#include "common/unique_fd.h"

namespace zelvora::host {
namespace {

constexpr mode_t kDropInMode = 0644;

Status WriteNewFile(const std::string& path, std::string_view content) {
  common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kDropInMode),
                      path);
  if (!fd) return ErrnoFail(errno, "open", path);
  if (auto written = WriteAll(fd.get(), content); !written) {
    return ErrnoFail(written.error().FindErrno(), "write", path);
  }
  return {};
}

}  // namespace

Status SetSysCtl(const SysCtlSettings& input) {
  for (const auto& [path, setting] : input) {
    if (!common::Exists(path)) {
      if (auto written = WriteNewFile(path, setting.Setting); !written) return written;
    }
    if (setting.ApplyNow) {
      if (auto applied = common::Exec("sysctl", {setting.Setting}); !applied) {
        return Fail(applied.error());
      }
    }
  }
  return {};
}

}  // namespace zelvora::host
