/*
 * Creates the panel's data and tmp directories and writes the OS version files, which lie in the
 * data directory and so need CreateDirectories to have run first.
 */
#include "install/layout.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "fs/files.h"
#include "install/identity.h"

namespace zelvora::install {
namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kVersionFileMode = 0644;

}  // namespace

Status CreateDirectories(NodeState& state) {
  for (std::string_view dir : {kDataDir, kTmpDir}) {
    if (auto st = fs::CreateIfNotExists(state.Path(dir), kDirMode); !st) {
      return WrapFail(fmt::format("Failed to create directory {}", dir), st.error());
    }
  }
  return {};
}

Status CreateVersionFiles(const NodeState& state, std::string_view os_version) {
  const std::string content = fmt::format("{}\n", os_version);
  for (std::string_view file : kVersionFiles) {
    const std::string path = state.Path(file);
    // The first failure ends the loop, so the second file may still hold an earlier version.
    if (auto st = fs::WriteFile(path, content, kVersionFileMode); !st) return st;
  }
  return {};
}

}  // namespace zelvora::install
