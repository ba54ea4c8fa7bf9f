// A host's tree below a temporary directory, for the installation steps: files
// laid at their real absolute paths below it, and the node state that points a
// step's own file work there (its host programs go to the runner given).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "install/node_state.h"
#include "proc/runner.h"
#include "support/temp_dir.h"

namespace zelvora::testing {

class HostTree {
 public:
  const std::string& root() const { return dir_.path(); }
  // Where the host's `absolute` path lies in the tree.
  std::string Path(std::string_view absolute) const { return root() + std::string(absolute); }
  // Makes the directory at `absolute` and its parents; returns its path in the tree.
  std::string Dir(std::string_view absolute) const {
    const std::string path = Path(absolute);
    std::filesystem::create_directories(path);
    return path;
  }
  // Writes `content` at `absolute`, its parents made; returns its path in the tree.
  std::string Write(std::string_view absolute, std::string_view content) const {
    const std::string path = Path(absolute);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return dir_.WriteFile(path.substr(root().size() + 1), content);
  }
  // A state for a step on this tree.
  install::NodeState State(proc::Runner& runner) const {
    return {.runner = runner, .root = root()};
  }

 private:
  TempDir dir_;
};

}  // namespace zelvora::testing
