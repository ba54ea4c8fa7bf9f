#include "install/sequence_runner.h"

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
    return Fail("the node pre-checks refused the host", ErrorKind::kRefused);
  }
  NodeState state;
  if (Status done = RunSteps(sequence.steps, state); !done) return done;
  sequence.completed(state);
  return {};
}

}  // namespace zelvora::install
