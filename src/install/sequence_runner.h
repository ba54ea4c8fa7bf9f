// An installation sequence is data: the node pre-check suite, a table of steps
// each with the words that wrap its failure, and the completion report. One
// runner runs every sequence; the sequences differ only in their tables, and
// the tests of their faults are generated from the same tables.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/auth_data.h"
#include "install/prechecks.h"

namespace zelvora::install {

// What a sequence carries from one step to a later one.
struct NodeState {
  AuthData auth;      // a compute node's pair, from PrepareAuthData to the report
  std::string mn_ip;  // a management node's address, from the database to the report
};

struct SequenceStep {
  std::string_view name;  // the operation, as the tests and the operator's notes call it
  std::function<Status(NodeState&)> run;
  // The step's failure reads "<failure>: <inner message>".
  std::string failure;
};

struct Sequence {
  std::string_view name;     // "InstallOnAlmaLinux8KVM"
  std::string_view profile;  // the profile whose sequence it is: "almalinux-8-sn-kvm"
  ErrorList (*pre_checks)() = nullptr;
  std::vector<SequenceStep> steps;
  std::function<void(const NodeState&)> completed;  // the report; cannot fail
};

// Runs the steps in table order and stops at the first failure, returning it
// wrapped in that step's words.
Status RunSteps(const std::vector<SequenceStep>& steps, NodeState& state);

// Runs the sequence: the node pre-checks first (on a failure their report is
// printed and the run ends before anything is changed, with an error of kind
// kRefused that is not to be logged), then the steps, then the report.
Status RunSequence(const Sequence& sequence);

}  // namespace zelvora::install
