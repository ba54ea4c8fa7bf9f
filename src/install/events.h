// The installation's events, for a program that watches it (-events-fd): one
// JSON object a line, each with the schema's version ("schema") and the moment
// in UTC ("time"), and an "event" of: "run_start", "prechecks", "step_start",
// "step_end", "download", "run_end", and for -verify "finding" and
// "verify_end" (docs/events.md, docs/events.schema.json).
// Nothing is written until the entry hands over a stream; the log and the
// terminal show what they show without one. Messages are the log's own texts,
// secrets masked where they were made; the one event that may carry a secret
// is the completion's run_end, with the report's fields.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "install/event_stream.h"
#include "install/prechecks.h"
#include "install/reports.h"

namespace zelvora::install {

inline constexpr int kEventSchema = 1;

// Makes stream the process's event stream, and has it told of every
// download's progress. Once, before the run.
void UseEventStream(EventStream stream);
bool EventsOn();

// index counts from 1, as "step <k> of <n>" does.
void EmitRunStart(std::string_view version, std::optional<std::string_view> profile, bool resume,
                  std::optional<std::size_t> steps);
void EmitPreChecks(std::string_view suite, const ErrorList& failures);
void EmitStepStart(std::size_t index, std::size_t steps, std::string_view name);
enum class StepOutcome { kDone, kFailed, kSkipped };
void EmitStepEnd(std::size_t index, std::size_t steps, std::string_view name, StepOutcome outcome,
                 std::optional<std::chrono::milliseconds> duration);

// The kind of a failure as a program can act on it: a stable code, and
// whether "-resume" is expected to help once the cause is mended.
struct FailureClass {
  std::string_view code;
  bool resumable = false;
};
// step_stopped: the failure stopped a step the journal records, so that there
// is an unfinished installation to resume.
FailureClass ClassifyFailure(const Error& error, bool step_stopped);

struct RunEnd {
  std::string outcome;  // "complete", "failed", "interrupted", "refused", "cancelled"
  int exit_status = 0;
  std::optional<std::size_t> failed_step;  // counted from 1
  std::string failed_step_name;
  std::optional<std::size_t> steps;
  std::string message;  // the fatal line's
  std::optional<FailureClass> failure;
  std::string resume_command;  // empty when resuming is not expected to help
  ReportFields report;         // on completion
};
void EmitRunEnd(const RunEnd& end);

// -verify's: each finding, then the check's end with its counts.
struct Finding;
struct NodeCheck;
void EmitFinding(const Finding& finding);
void EmitVerifyEnd(const NodeCheck& check, int exit_status);

}  // namespace zelvora::install
