// An installation sequence is data: the node pre-check suite, a table of steps
// each with the words that wrap its failure, and the completion report. One
// runner runs every sequence; the sequences differ only in their tables, and
// the tests of their faults are generated from the same tables.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "install/auth_data.h"
#include "install/journal.h"
#include "install/node_state.h"
#include "install/prechecks.h"
#include "install/reports.h"
#include "install/sets_up.h"
#include "proc/runner.h"

namespace zelvora::install {

// One row per step: everything the runner, the journal, the resumed
// installation and the receipt know of it.
struct SequenceStep {
  // The step's name as the journal keeps it and the operator's notes call it
  // ("DnfEnableRepo epel"): the key a resumed installation finds it by, so it
  // never changes once released.
  std::string_view name{};
  Status (*run)(NodeState&) = nullptr;
  // The step's failure reads "<failure>: <inner message>".
  std::string_view failure{};
  // A step that cannot be repeated on its own names the first step of its
  // group: a resumed installation that stopped in it runs the group again
  // from there. A step on its own names itself.
  std::string_view group = name;
  // For a step that keeps a value for a later one: gets that value back when
  // a resumed installation skips the step as done. Empty for the others.
  Status (*recover)(NodeState&) = nullptr;
  // What the pre-checks of a resumed installation let pass once this step
  // has started (a panel already unpacked, a database server already there).
  ResumedChanges relaxes{};
  // What the step sets up, for the installation's receipt.
  SetsUp sets_up{};
};

struct Sequence {
  std::string_view name;  // "InstallOnAlmaLinux8KVM"
  ErrorList (*pre_checks)(proc::Runner& runner, const ResumedChanges& resumed) = nullptr;
  std::span<const SequenceStep> steps;
  std::string (*report)(const NodeState&) = nullptr;  // the completion report's text
  Distribution distribution{};  // what its steps read of the distribution's own
};

// How a run keeps the journal of its progress, and the stopped installation it
// resumes, if any.
struct RunOptions {
  std::string journal_path;  // empty: no journal is kept
  std::string version;       // the installer's, for the journal
  std::string profile;       // the profile's name, for the journal
  // Where the completion report is kept besides the terminal (root's alone);
  // empty: nowhere.
  std::string report_path;
  // Where the receipt of the completed installation is kept (root's alone;
  // a path of the host, not below root);
  // empty: no receipt is taken.
  std::string receipt_path{};
  // Put in front of the paths the steps open themselves (NodeState::root).
  std::string root{};
  // Paths on the file systems where host programs write: each is flushed
  // (syncfs) after every step, before the journal says the step is done.
  std::span<const std::string_view> synced_file_systems{};
  // The journal of the stopped installation that this run continues.
  std::optional<JournalRecord> resumed;
  // Out: the position in the table of the step that stopped the run, once a
  // step has started and the run did not complete.
  std::optional<std::size_t> stopped_at;
  // Out: the completion report's fields, once the run completed.
  ReportFields report_fields{};
};

// What the pre-checks let pass because the resumed installation, of these
// steps, started a step that relaxes them.
ResumedChanges ChangesOf(std::span<const SequenceStep> steps, const JournalRecord& record);

// The first step the recorded installation did not finish; none when it finished every one.
std::optional<std::size_t> StoppedStep(std::span<const SequenceStep> steps,
                                       const JournalRecord& record);

// Where a resumed installation goes on: the first step that is not done, or
// the first step of its group; steps.size() when all are done.
std::size_t ResumePoint(std::span<const SequenceStep> steps, const JournalRecord& record);

// Runs the sequence: the node pre-checks first (on a failure their report is
// printed and the run ends before anything is changed, with an error of kind
// kRefused that is not to be logged), then the steps, then the report. Each
// step's start and end go to the journal; a resumed installation skips the
// steps it finished, each with one log line. A SIGINT or SIGTERM during the
// steps goes to the running host program, and the run stops after the step
// with an error of kind kInterrupted; the pre-checks' outcome, each step's
// start and end (a skipped one's end alone) go to the event stream too; a hang-up of the terminal
// stops nothing (proc/interrupt.h). The report is kept in options.report_path (the log names it)
// and then printed on standard output, the run's last output.
Status RunSequence(const Sequence& sequence, proc::Runner& runner, RunOptions& options);
// The same without a journal.
Status RunSequence(const Sequence& sequence, proc::Runner& runner);

// "Installation stopped at step <k> of <n> (<name>); ..." for standard error.
std::string StoppedHint(std::span<const SequenceStep> steps, std::size_t stopped_at);

}  // namespace zelvora::install
