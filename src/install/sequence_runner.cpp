/*
 * Works through a table of steps from a starting row to its end, and can take up a stopped run
 * from the journal's record. RunSequence lets the pre-checks pass the host, opens the journal,
 * then hands one NodeState to the steps in table order, so a value one step stores is there for
 * later steps, the receipt and the report. On a resumed run ResumePoint turns the record into a
 * row index and SkipDone refills that state from rows already done. The order of journal writes
 * carries the design: a start is written before the step acts, an end only after its data is
 * flushed.
 */
#include "install/sequence_runner.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>

#include "base/output.h"
#include "fs/durable.h"
#include "fs/pending_file.h"
#include "install/events.h"
#include "install/receipt.h"
#include "logger/logger.h"
#include "proc/interrupt.h"

namespace zelvora::install {

ResumedChanges ChangesOf(std::span<const SequenceStep> steps, const JournalRecord& record) {
  ResumedChanges changes;
  for (const SequenceStep& step : steps) {
    // Asks for Started, not Done: a step stopped halfway may already have left on the host what
    // the pre-checks would otherwise refuse.
    if (record.Started(step.name)) changes = changes | step.relaxes;
  }
  return changes;
}

std::optional<std::size_t> StoppedStep(std::span<const SequenceStep> steps,
                                       const JournalRecord& record) {
  // Stops at the first row not done and looks no further: with rows 0 and 2 done but not 1, the
  // answer is 1.
  std::size_t at = 0;
  while (at < steps.size() && record.Done(steps[at].name)) ++at;
  if (at == steps.size()) return std::nullopt;
  return at;
}

std::size_t ResumePoint(std::span<const SequenceStep> steps, const JournalRecord& record) {
  const std::optional<std::size_t> stopped = StoppedStep(steps, record);
  if (!stopped) return steps.size();
  const std::size_t at = *stopped;
  // A row that is its own group can be repeated alone, so nothing above it has to run again.
  if (steps[at].group == steps[at].name) return at;
  // Walks up to the row that gives the group its name, so that row must stand above the others of
  // the group; if no row had the name, the walk would end at row 0. In the management node table a
  // stop at DbApplyInitialSchema (index 15) goes back to DbInstallEngine (index 13).
  std::size_t first = at;
  while (first > 0 && steps[first].name != steps[at].group) --first;
  return first;
}

namespace {

std::string Now() {
  // Cut to whole seconds first, so 12:30:45.9 reads 12:30:45Z; the Z is right because system_clock
  // counts UTC.
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                     std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// Says how a resumed installation goes on, and skips what is done.
Status SkipDone(std::span<const SequenceStep> steps, std::size_t resume_at, RunOptions& options,
                NodeState& state) {
  const JournalRecord& record = *options.resumed;
  logger::LevelLogger& log = logger::Get().log;
  log.Info(fmt::format("Resuming the installation of profile {} started at {}", record.profile,
                       record.started));
  if (record.version != options.version) {
    log.Info(fmt::format(
        "The stopped installation was started by installer version {}; this is version {}",
        record.version, options.version));
  }
  for (std::size_t i = 0; i < resume_at; ++i) {
    const SequenceStep& step = steps[i];
    if (!record.Done(step.name)) continue;
    log.Info(fmt::format("Skipping {}: done before the installation stopped", step.name));
    EmitStepEnd(i + 1, steps.size(), step.name, StepOutcome::kSkipped, std::nullopt);
    if (step.recover == nullptr) continue;
    // The state of this process starts out empty, so a skipped step that stored a value in it must
    // put the value back, or the report would print a blank.
    if (Status back = step.recover(state); !back) {
      // A value that cannot be got back stops the run at this row, so the caller can name it in
      // StoppedHint.
      options.stopped_at = i;
      return WrapFail(step.failure, back.error());
    }
  }
  // When the row to resume at is itself unfinished, it simply runs and no restart needs
  // explaining.
  if (resume_at < steps.size() && !record.Done(steps[resume_at].name)) return {};
  // The group's first step is done, so the installation stopped later in it.
  std::size_t last = resume_at;
  while (last + 1 < steps.size() && steps[last + 1].group == steps[resume_at].name) ++last;
  if (resume_at < steps.size()) {
    // For a stop at DbApplyInitialSchema this names DbInstallEngine and, as the last row of the
    // group, DbPostInstallationChanges.
    log.Info(fmt::format("Restarting from {}: the steps from it to {} run again as one",
                         steps[resume_at].name, steps[last].name));
  }
  return {};
}

// Keeps the report in a file of root's alone, replaced whole, for an operator
// whose terminal went away before it was printed; the log says where.
void KeepReport(const std::string& path, std::string_view report) {
  if (path.empty()) return;
  logger::LevelLogger& log = logger::Get().log;
  if (Status kept = fs::WriteOwnedFile(path, report, 0600, ::geteuid(), ::getegid()); !kept) {
    log.Error(fmt::format("Failed to keep the completion report: {}", kept.error().message()));
    return;
  }
  log.Info(fmt::format("The completion report is also in {}, readable by root only", path));
}

// Takes the receipt of the completed installation and keeps it in a file of
// root's alone, on the disk before the journal says the installation completed.
// A receipt that cannot be taken leaves the installation complete; the log says why.
void KeepReceiptOf(const Sequence& sequence, NodeState& state, const RunOptions& options) {
  if (options.receipt_path.empty()) return;
  logger::LevelLogger& log = logger::Get().log;
  auto receipt = TakeReceipt(sequence.steps, state, options.profile, options.version);
  // Folds a receipt that could not be taken and one that could not be written into one status, so
  // both end in the same log line.
  Status kept =
      receipt ? KeepReceipt(options.receipt_path, *receipt) : Status(Fail(receipt.error()));
  if (!kept) {
    log.Error(fmt::format("Failed to keep the installation's receipt: {}", kept.error().message()));
    return;
  }
  log.Info(fmt::format("The installation's receipt is in {}; -verify checks the node against it",
                       options.receipt_path));
}

// The kind matters to RunSequence: on kJournal it returns at once instead of writing the failure
// to the journal that has just failed.
Status JournalFailed(const Error& cause) {
  return WrapFail("Failed to keep the installation journal", cause, ErrorKind::kJournal);
}

Status Interrupted(const SequenceStep& step) {
  return Fail(fmt::format("Installation interrupted by {} during {}",
                          proc::SignalName(proc::InterruptSignal()), step.name),
              ErrorKind::kInterrupted);
}

// The run's failure, also kept in the journal for -status; a journal that
// cannot take it changes nothing, the log has the message.
Status Stopped(std::optional<Journal>& journal, Status failure) {
  if (journal) {
    (void)journal->Failed(failure.error().message(), JournalTime(std::chrono::system_clock::now()));
  }
  return failure;
}

}  // namespace

Status RunSequence(const Sequence& sequence, proc::Runner& runner, RunOptions& options) {
  const ResumedChanges changes =
      options.resumed ? ChangesOf(sequence.steps, *options.resumed) : ResumedChanges{};
  const ErrorList failures = sequence.pre_checks(runner, changes);
  EmitPreChecks("node", failures);
  if (!failures.empty()) {
    PrintPreCheckFailures(failures);
    return Fail("the node pre-checks refused the host", ErrorKind::kRefused);
  }
  // Opened only after the pre-checks pass, so a refused host gets no new journal and the record of
  // a stopped run stays as it was.
  std::optional<Journal> journal;
  if (!options.journal_path.empty()) {
    auto opened = options.resumed ? Journal::Continue(options.journal_path, *options.resumed)
                                  : Journal::Begin(options.journal_path, options.version,
                                                   options.profile, Now());
    if (!opened) return JournalFailed(opened.error());
    journal.emplace(std::move(*opened));
  }
  const std::span<const SequenceStep> steps = sequence.steps;
  NodeState state{.runner = runner, .root = options.root, .distribution = sequence.distribution};
  std::size_t first = 0;
  if (options.resumed) {
    first = ResumePoint(steps, *options.resumed);
    if (Status skipped = SkipDone(steps, first, options, state); !skipped) return skipped;
  }
  // Held until the function returns, so it covers the receipt and the report as well as the steps.
  const proc::InterruptGuard guard;
  for (std::size_t i = first; i < steps.size(); ++i) {
    const SequenceStep& step = steps[i];
    // Set before the journal is touched, so a failed start entry also counts as a stop at this
    // row.
    options.stopped_at = i;
    const std::string_view name = step.name;
    const auto began = std::chrono::system_clock::now();
    EmitStepStart(i + 1, steps.size(), name);
    if (journal) {
      // The start must be recorded before the step changes the host: ChangesOf relies on it after
      // a crash in the middle of the step.
      if (Status kept = journal->StepStarted(name, JournalTime(began)); !kept) {
        EmitStepEnd(i + 1, steps.size(), name, StepOutcome::kFailed, std::nullopt);
        return JournalFailed(kept.error());
      }
    }
    Status done = step.run(state);
    // What the step's host programs wrote reaches the disk before the journal
    // says the step is done (the installer's own files are synced as written).
    if (done) done = fs::SyncFileSystemsOf(options.synced_file_systems);
    const auto ended = std::chrono::system_clock::now();
    if (done && journal) {
      if (Status kept = journal->StepDone(name, JournalTime(ended)); !kept) {
        done = JournalFailed(kept.error());
      }
    }
    EmitStepEnd(i + 1, steps.size(), name, done ? StepOutcome::kDone : StepOutcome::kFailed,
                std::chrono::duration_cast<std::chrono::milliseconds>(ended - began));
    if (!done && done.error().Is(ErrorKind::kJournal)) return done;
    // Tested before the step's own result, because a host program ended by the signal makes its
    // step fail too, and the interruption is the real cause. A step that still succeeded is
    // already recorded as done, so a resumed run goes on with the next row.
    if (proc::InterruptSignal() != 0) return Stopped(journal, Interrupted(step));
    if (!done) return Stopped(journal, WrapFail(step.failure, done.error()));
  }
  options.report_fields = CompletionFields(state.auth.auth_id, state.auth.auth_key, state.mn_ip);
  KeepReceiptOf(sequence, state, options);
  const std::string report = sequence.report(state);
  KeepReport(options.report_path, report);
  WriteOut(report);
  options.stopped_at.reset();
  if (journal) {
    // Only logged: the node is fully installed by now, and a failure here must not turn the run
    // into a failed one.
    if (Status kept = journal->Completed(); !kept) {
      logger::Get().log.Error(
          fmt::format("Failed to keep the installation journal: {}", kept.error().message()));
    }
  }
  return {};
}

Status RunSequence(const Sequence& sequence, proc::Runner& runner) {
  RunOptions options;
  return RunSequence(sequence, runner, options);
}

std::string StoppedHint(std::span<const SequenceStep> steps, std::size_t stopped_at) {
  // The index counts from 0 and the text from 1: index 13 of 18 rows reads "step 14 of 18". The
  // index must lie within the table.
  return fmt::format(
      "Installation stopped at step {} of {} ({}); once the cause is mended, "
      "\"zelvora-installer -resume\" continues from there\n",
      stopped_at + 1, steps.size(), steps[stopped_at].name);
}

}  // namespace zelvora::install
