/*
 * Checks a run's event stream against the schema and against the other records of the same run:
 * its printed output, exit status, journal and log. Events parses the stream for the other checks,
 * and RunEndEvent picks the closing event out of it. For an installation, ExpectEventStream first
 * validates the stream, then cuts what earlier runs wrote from the journal and log and has
 * ExpectEventsMatchJournal compare the rest. A -verify run has a different stream and goes through
 * ExpectVerifyEvents instead.
 */
#include "support/event_checks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "e2e_test.h"
#include "support/event_schema.h"

namespace zelvora::e2e {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kJournalPath = "/var/lib/zelvora-installer/journal";

// The stream's faults against the schema, one per line, or "" when there are none.
std::string SchemaFaults(const std::string& events) {
  // All faults are joined into one text, so that a single comparison with "" reports them
  // together.
  std::string text;
  for (const std::string& fault : EventStreamFaults(DocumentedEventSchema(), events)) {
    text += fault + "\n";
  }
  return text;
}

}  // namespace

std::vector<std::string> WithEvents(const std::vector<std::string>& args) {
  std::vector<std::string> with = {"-events-fd", std::to_string(kEventsFd)};
  with.insert(with.end(), args.begin(), args.end());
  return with;
}

std::vector<Json> Events(const RunResult& run) {
  std::vector<Json> events;
  for (const std::string& line : Lines(run.events)) {
    // With exceptions turned off, a line that is not JSON gives a discarded value, which the next
    // check reports along with the line's text.
    events.push_back(Json::parse(line, nullptr, false));
    EXPECT_FALSE(events.back().is_discarded()) << line;
  }
  return events;
}

Json RunEndEvent(const RunResult& run) {
  const std::vector<Json> events = Events(run);
  std::size_t ends = 0;
  // Counting is separate from the look at the last event below: a second run_end earlier in the
  // stream fails the count even when the stream ends correctly.
  for (const Json& e : events) ends += e.value("event", "") == "run_end";
  EXPECT_EQ(ends, 1u) << run.events;
  if (events.empty() || events.back().value("event", "") != "run_end") {
    ADD_FAILURE() << "the stream does not end with run_end:\n" << run.events;
    // An empty object lets callers go on reading fields with their defaults after the failure.
    return Json::object();
  }
  return events.back();
}

void ExpectValidEvents(const RunResult& run) {
  ASSERT_FALSE(run.events.empty()) << "no events";
  EXPECT_EQ(SchemaFaults(run.events), "") << run.events;
  const std::vector<Json> events = Events(run);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().value("event", ""), "run_start") << run.events;
  // The default is -1 and not 0, since a missing exit_status would otherwise pass for that of a
  // successful run.
  EXPECT_EQ(RunEndEvent(run).value("exit_status", -1), run.status);
}

void ExpectVerifyEvents(const RunResult& run) {
  ASSERT_FALSE(run.events.empty()) << "no events";
  EXPECT_EQ(SchemaFaults(run.events), "") << run.events;
  std::vector<std::string> printed = Lines(run.out);
  ASSERT_FALSE(printed.empty());
  // The last printed line is the summary and those before it are the findings: "a\nb\ns\n" leaves
  // "a" and "b" to match the finding events, and "s" to match verify_end.
  const std::string summary = printed.back();
  printed.pop_back();
  std::vector<std::string> findings;
  std::vector<Json> ends;
  for (const Json& e : Events(run)) {
    const std::string event = e.value("event", "");
    if (event == "finding") {
      // Comparing the two lists alone would not notice a finding sent too late, so the order is
      // checked as the events are read.
      EXPECT_TRUE(ends.empty()) << "a finding after verify_end: " << run.events;
      findings.push_back(e.value("line", ""));
    } else if (event == "verify_end") {
      ends.push_back(e);
    } else {
      ADD_FAILURE() << "an event -verify does not send: " << e.dump();
    }
  }
  EXPECT_EQ(findings, printed) << run.events;
  ASSERT_EQ(ends.size(), 1u) << run.events;
  EXPECT_EQ(ends[0].value("summary", ""), summary);
  EXPECT_EQ(ends[0].value("exit_status", -1), run.status);
}

void ExpectEventsMatchJournal(const RunResult& run, std::string_view journal_of_run,
                              std::string_view log_of_run) {
  std::vector<std::string> from_events;
  std::vector<std::string> skipped;
  for (const Json& e : Events(run)) {
    const std::string event = e.value("event", "");
    if (event == "step_start") from_events.push_back("start " + e.value("name", ""));
    // Starts and ends go into one list in stream order, so a step that is done before it starts
    // fails the comparison too. An end with another outcome, such as a failure, adds nothing here,
    // and its step shows as a start without a done.
    if (event != "step_end") continue;
    const std::string outcome = e.value("outcome", "");
    if (outcome == "done") from_events.push_back("done " + e.value("name", ""));
    if (outcome == "skipped") skipped.push_back(e.value("name", ""));
  }
  std::vector<std::string> from_journal;
  bool complete = false;
  for (const std::string& line : Lines(journal_of_run)) {
    if (line.starts_with("start ") || line.starts_with("done ")) from_journal.push_back(line);
    complete = complete || line == "complete";
  }
  EXPECT_EQ(from_events, from_journal) << run.events << "\n" << journal_of_run;
  // Holds in both directions: a run_end that claims completion needs the journal's line, and the
  // journal's line needs such a run_end.
  EXPECT_EQ(RunEndEvent(run).value("outcome", "") == "complete", complete);
  std::vector<std::string> skipped_in_log;
  const std::string skipping = "Skipping ";
  for (const std::string& line : Lines(log_of_run)) {
    const std::size_t at = line.find(skipping);
    const std::size_t colon = line.find(": done before the installation stopped");
    if (at == std::string::npos || colon == std::string::npos) continue;
    // The name is what stands between the two phrases: "Skipping x: done before the installation
    // stopped" gives "x".
    skipped_in_log.push_back(line.substr(at + skipping.size(), colon - at - skipping.size()));
  }
  EXPECT_EQ(skipped, skipped_in_log);
}

void ExpectEventStream(const SimHost& host, const RunResult& run, std::string_view journal_before,
                       std::string_view log_before) {
  ExpectValidEvents(run);
  std::string journal = host.ReadChanged(kJournalPath);
  // A journal that could not be read counts as empty, so the stream may then hold no started or
  // done step.
  if (journal == "<unreadable>") journal.clear();
  // A new installation starts the journal again; a resumed one goes on with it.
  const std::string_view of_run = std::string_view(journal).starts_with(journal_before)
                                      ? std::string_view(journal).substr(journal_before.size())
                                      : std::string_view(journal);
  const std::string log = host.InstallLog();
  // The log, unlike the journal, is expected to have only grown: substr throws if it is now
  // shorter than log_before.
  ExpectEventsMatchJournal(run, of_run, std::string_view(log).substr(log_before.size()));
}

void ExpectSecretOnlyInTheReport(const RunResult& run, std::string_view secret) {
  // An empty secret would be found in every line, so it is refused at the start.
  ASSERT_FALSE(secret.empty());
  for (const std::string& line : Lines(run.events)) {
    if (line.find(secret) == std::string::npos) continue;
    const Json e = Json::parse(line, nullptr, false);
    EXPECT_TRUE(e.value("event", "") == "run_end" && e.value("outcome", "") == "complete")
        << "a secret in: " << line;
  }
}

}  // namespace zelvora::e2e
