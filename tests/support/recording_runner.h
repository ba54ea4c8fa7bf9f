// A runner for unit tests: it starts nothing, records each command, and
// answers from a small script, so that a function running host programs is
// tested in milliseconds without root, namespaces or stand-in programs.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "proc/runner.h"

namespace zelvora::testing {

// What a scripted program does: its exit status (-1: killed by a signal) and
// what it writes.
struct Reply {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// One run asked of the runner: what to run, and how.
struct RecordedRun {
  proc::Command command;
  proc::RunPolicy policy;
};

class RecordingRunner final : public proc::Runner {
 public:
  // Every run of this command line ("systemctl restart dhcpd", as
  // proc::CommandText gives it) gets `reply`.
  void On(std::string command_line, Reply reply);
  // A run that no command line matches gets the next of these replies, in the
  // order given; once they are used up, success with no output.
  void Next(Reply reply);

  const std::vector<RecordedRun>& runs() const { return runs_; }
  // The command lines run, in order.
  std::vector<std::string> Lines() const;

 private:
  std::map<std::string, Reply, std::less<>> by_line_;
  std::vector<Reply> in_order_;
  std::size_t next_ = 0;
  std::vector<RecordedRun> runs_;

  // Answers as the host runner would for a program that did what the reply
  // says: a captured run returns its standard output, a failure is the host
  // runner's error for it (proc::RunFailure).
  proc::RunResult Execute(const proc::Command& command, const proc::RunPolicy& policy) override;
};

}  // namespace zelvora::testing
