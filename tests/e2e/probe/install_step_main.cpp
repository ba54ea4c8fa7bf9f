// zelvora-install-step: runs installation steps of the installer on their own,
// inside a simulated host, each found by its name in the sequence tables of the
// installer's profiles (install/profiles.h). Several steps run in the order given
// and share one node state, as in a sequence: the database steps run as one group.
//
//   zelvora-install-step InstallMNSoftware
//   zelvora-install-step "DnfEnableRepo epel"
//   zelvora-install-step DbInstallEngine DbConfigure DbApplyInitialSchema ...
//
// Prints "ok" or the failed step's own error message (without the words its
// row wraps it in) on standard output; status 0 or 1, 2 for an unknown name.
#include <cstdio>
#include <string_view>
#include <vector>

#include "install/profiles.h"
#include "install/sequence_runner.h"
#include "proc/runner.h"

namespace {

using zelvora::install::SequenceStep;

// A step, and the sequence whose distribution data it reads.
struct Found {
  const SequenceStep* step = nullptr;
  const zelvora::install::Sequence* sequence = nullptr;
};

Found FindStep(std::string_view name) {
  for (const zelvora::install::OsProfile& profile : zelvora::install::SupportedOsProfiles()) {
    for (const SequenceStep& step : profile.sequence.steps) {
      if (step.name == name) return {&step, &profile.sequence};
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Found> steps;
  for (int i = 1; i < argc; ++i) {
    const Found step = FindStep(argv[i]);
    if (step.step == nullptr) {
      std::fprintf(stderr, "zelvora-install-step: no step is named \"%s\"\n", argv[i]);
      return 2;
    }
    steps.push_back(step);
  }
  if (steps.empty()) {
    std::fputs("usage: zelvora-install-step STEP [STEP...]\n", stderr);
    return 2;
  }
  zelvora::proc::HostRunner runner;
  zelvora::install::NodeState state{.runner = runner};
  for (const Found& found : steps) {
    state.distribution = found.sequence->distribution;
    if (const zelvora::Status done = found.step->run(state); !done) {
      std::printf("%s\n", done.error().message().c_str());
      return 1;
    }
  }
  std::printf("ok\n");
  return 0;
}
