/*
 * Answers commands from a script without starting them. Each run is recorded first, then looked up
 * by its exact command line, then given the next ordered reply, and otherwise succeeds with no
 * output. Replies found by command line stay available for repeats, while next_ moves past each
 * ordered one.
 */
#include "support/recording_runner.h"

#include "base/gotext.h"

namespace zelvora::testing {

void RecordingRunner::On(std::string command_line, Reply reply) {
  by_line_[std::move(command_line)] = std::move(reply);
}

void RecordingRunner::Next(Reply reply) { in_order_.push_back(std::move(reply)); }

proc::RunResult RecordingRunner::Execute(const proc::Command& command,
                                         const proc::RunPolicy& policy) {
  runs_.push_back({command, policy});
  Reply reply;
  if (auto it = by_line_.find(proc::CommandText(command.program, command.args));
      it != by_line_.end()) {
    reply = it->second;
  } else if (next_ < in_order_.size()) {
    reply = in_order_[next_++];
  }
  // Exit code 3 becomes wait status 768 (3 << 8), and a negative code becomes 9, which is death by
  // SIGKILL.
  if (reply.exit_code != 0) {
    // A wait status as the kernel reports a normal exit, or the kill signal.
    const int wait_status = reply.exit_code < 0 ? 9 : (reply.exit_code & 0xff) << 8;
    return {Fail(proc::RunFailure(command, policy, reply.out, reply.err,
                                  gotext::WaitStatusText(wait_status))),
            reply.exit_code < 0 ? -1 : reply.exit_code};
  }
  // Scripted output is dropped unless the policy asked for capture.
  if (policy.output != proc::Output::kCaptured) return {std::string(), 0};
  return {std::move(reply.out), 0};
}

std::vector<std::string> RecordingRunner::Lines() const {
  std::vector<std::string> lines;
  for (const RecordedRun& run : runs_) {
    lines.push_back(proc::CommandText(run.command.program, run.command.args));
  }
  return lines;
}

}  // namespace zelvora::testing
