// An installation sequence is data: the node pre-check suite, a table of steps
// each with the words that wrap its failure, and the completion report. One
// runner runs every sequence; the sequences differ only in their tables, and
// the tests of their faults are generated from the same tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "install/auth_data.h"
#include "install/prechecks.h"
#include "proc/runner.h"

namespace zelvora::install {

// What a sequence carries from one step to a later one.
struct NodeState {
  proc::Runner& runner;  // runs every host program of the installation
  AuthData auth{};       // a compute node's pair, from PrepareAuthData to the report
  std::string mn_ip{};   // a management node's address, from the database to the report
};

// Every step of every sequence, each once.
enum class StepId : std::uint8_t {
  kCreateDirectories,
  kCreateVersionFiles,
  kCreateUseOpensslMarker,
  kDisableSelinux,
  kAddLinuxUser,
  kInstallSystemRepositoriesCentOs8,
  kInstallSystemRepositoriesCentOsStream8,
  kInstallSystemRepositoriesAlmaLinux8,
  kEnablePowertools,
  kEnableEpel,
  kInstallDependenciesCentOs8,
  kInstallMNDependenciesCentOs8,
  kInstallKVMRepositories,
  kInstallKVMDependenciesCentOs8,
  kInstallKVMDependenciesAlmaLinux,
  kInstallLibguestfsAlmaLinux,
  kInstallZelvoraYumRepos,
  kDisableLibvirtNetworking,
  kConfigureFirewall,
  kInstallSlaveStack,
  kInstallMNStack,
  kConfigureDHCPD,
  kConfigureNetworking,
  kInstallSlaveSoftware,
  kPrepareAuthData,
  kDbInstallEngine,
  kDbConfigure,
  kDbApplyInitialSchema,
  kInstallMNSoftware,
  kDbPostInstallationChanges,
};

// The step's name as the operator's notes call it: "DnfEnableRepo epel".
std::string_view StepName(StepId id);

struct SequenceStep {
  StepId id = StepId::kCreateDirectories;
  Status (*run)(NodeState&) = nullptr;
  // The step's failure reads "<failure>: <inner message>".
  std::string_view failure;
};

struct Sequence {
  std::string_view name;  // "InstallOnAlmaLinux8KVM"
  ErrorList (*pre_checks)(proc::Runner& runner) = nullptr;
  std::span<const SequenceStep> steps;
  void (*completed)(const NodeState&) = nullptr;  // the report; cannot fail
};

// Runs the steps in table order and stops at the first failure, returning it
// wrapped in that step's words.
Status RunSteps(std::span<const SequenceStep> steps, NodeState& state);

// Runs the sequence: the node pre-checks first (on a failure their report is
// printed and the run ends before anything is changed, with an error of kind
// kRefused that is not to be logged), then the steps, then the report.
Status RunSequence(const Sequence& sequence, proc::Runner& runner);

}  // namespace zelvora::install
