// The event stream of a run (-events-fd) read as the program watching the
// installation reads it: every line valid against docs/events.schema.json, and
// its steps the same, in the same order and with the same outcome, as the
// journal's and the log's.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/sim_host.h"

namespace zelvora::e2e {

// The run's arguments with "-events-fd 7" in front.
std::vector<std::string> WithEvents(const std::vector<std::string>& args);

// Each line of the run's stream, parsed.
std::vector<nlohmann::json> Events(const RunResult& run);
// The one run_end event (a test failure when there is not exactly one, last).
nlohmann::json RunEndEvent(const RunResult& run);

// Every line valid against the schema (support/event_schema.h); the stream starts
// with run_start and ends with run_end, whose exit status is the run's.
void ExpectValidEvents(const RunResult& run);
// The steps the events started and ended, as "start <name>", "done <name>",
// are the journal's start and done lines this run wrote (`journal_of_run`:
// the journal's text past what earlier runs left), a failed or skipped step's
// end has no line, and the run's end is "complete" exactly when the journal
// says so; every step the log says it skipped has a skipped end.
void ExpectEventsMatchJournal(const RunResult& run, std::string_view journal_of_run,
                              std::string_view log_of_run);
// Both of the above, with the journal of the host past `journal_before` and the
// log past `log_before`.
void ExpectEventStream(const SimHost& host, const RunResult& run,
                       std::string_view journal_before = "", std::string_view log_before = "");
// A -verify run's stream: every line valid against the schema, one finding
// event per finding line printed, in the same order and with the same line, and
// last one verify_end with the printed summary and the run's exit status.
void ExpectVerifyEvents(const RunResult& run);
// `secret` is in no line but a completed run's end (the report's fields).
void ExpectSecretOnlyInTheReport(const RunResult& run, std::string_view secret);

}  // namespace zelvora::e2e
