// What each step of a compute-node installation does on a fresh simulated host
// of its distribution, written down independently of the installer: its
// progress lines, and each host program it runs with what the step says when
// that call fails. The end-to-end cases join these along the installer's own
// sequence tables (install/sequences.h): the calls of a whole installation in
// order, and one fault case per call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/sequence_runner.h"

namespace zelvora::e2e {

// How a failing call is answered: status 1 and this on standard error.
inline constexpr std::string_view kRefusal = "refused\n";

struct StepCall {
  std::string program;  // the stub's name for it ("dnf", "systemctl", "update", ...)
  std::string args;     // its arguments joined by single blanks
  // The step's own message when the call is answered with kRefusal. For a
  // service start or restart the units' journal stands between `message` and
  // `after_journal` (its lines carry times).
  std::string message;
  std::string after_journal;
  std::string journal_call;  // the journalctl call that a failed start or restart adds

  std::string Call() const {
    return args.empty() && program != "update" ? program : program + " " + args;
  }
};

struct StepExpectation {
  std::vector<std::string> progress;  // the step's "** " lines, in order
  std::vector<StepCall> calls;
};

// What `step` does on a fresh host when it runs in `sequence`.
StepExpectation ExpectedStep(const install::Sequence& sequence, const install::SequenceStep& step);

// The calls and progress lines of the whole sequence, in order.
std::vector<std::string> ExpectedCalls(const install::Sequence& sequence);
std::vector<std::string> ExpectedProgress(const install::Sequence& sequence);

// The completion report of a compute node, byte for byte.
std::string KvmReport(std::string_view id, std::string_view key);

}  // namespace zelvora::e2e
