#include "install/sequence_runner.h"

#include <cstdlib>

namespace zelvora::install {

Status RunSteps(const std::vector<SequenceStep>& steps, NodeState& state) {
  for (const SequenceStep& step : steps) {
    if (Status done = step.run(state); !done) return WrapFail(step.failure, done.error());
  }
  return {};
}

Status RunSequence(const Sequence& sequence) {
  if (const ErrorList failures = sequence.pre_checks(); !failures.empty()) {
    PrintPreCheckFailures(failures);
    std::exit(1);
  }
  NodeState state;
  if (Status done = RunSteps(sequence.steps, state); !done) return done;
  sequence.completed(state);
  return {};
}

}  // namespace zelvora::install
