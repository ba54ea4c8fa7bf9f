// What the recorded-runner tests of the installation steps share: the host
// runner's words for a failed call, rpm's answer for a list of packages, and
// the check of a step's calls, each failing in turn.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "proc/runner.h"
#include "support/recording_runner.h"

namespace zelvora::testing {

// The package list query that pkgmgr::PackageIsInstalled runs.
extern const std::string kRpmLine;

// A call that exits 1 with "boom" on standard error.
extern const Reply kBoom;

// rpm's answer listing these packages.
Reply Installed(std::initializer_list<std::string_view> names);

// The host runner's words for a captured run of `line` answered with kBoom.
std::string Failed(const std::string& line);
// The same for a streamed run (dnf).
std::string StreamFailed(const std::string& line);
// "failed to execute 'systemctl ...'" with the run's words.
std::string SystemCtlFailed(const std::string& line);

// One call of a step's successful run, and the step's message when it fails.
struct Call {
  std::string line;
  std::string failure;
  // A start or restart that fails fetches the units' journal first.
  std::string journal_line{};
};

using Answers = std::vector<std::pair<std::string, Reply>>;
using StepRun = std::function<Status(proc::Runner&)>;

// Runs the step once with the answers, then once for each call with that call
// answered by kBoom: the calls up to the failing one (and the journal), and
// its words. `step` must start from a fresh host each time it is called.
void CheckCalls(const StepRun& step, const Answers& answers, const std::vector<Call>& calls);

}  // namespace zelvora::testing
