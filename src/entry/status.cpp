/*
 * Joins the journal's record with the state of the run lock into one report and an exit status.
 * ShowStatus gathers the two and prints; MakeStatusReport starts from an object whose keys are all
 * present, then fills in what the record and the profile's step table can tell. The table gives
 * the steps their order and number, and the record is matched to it by step name.
 */
#include "entry/status.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <span>

#include "base/output.h"
#include "buildinfo/build_info.h"
#include "entry/run_lock.h"
#include "install/events.h"
#include "install/identity.h"
#include "install/profiles.h"

namespace zelvora::entry {
namespace {

using Json = nlohmann::ordered_json;

// An empty string in the record stands for a value that was not recorded, and readers of the
// report see null for it.
Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Each step of the profile's table with the times of its last attempt.
Json StepTimes(std::span<const install::SequenceStep> steps, const install::JournalRecord& record) {
  Json list = Json::array();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string_view name = steps[i].name;
    const auto times = record.step_times.find(name);
    std::string_view state = "pending";
    // Done is asked first, so a step that counts as both started and done shows as "done".
    if (record.Done(name)) {
      state = "done";
    } else if (record.Started(name)) {
      state = "started";
    }
    Json step{{"index", i + 1},     {"name", name},     {"state", state},
              {"started", nullptr}, {"ended", nullptr}, {"duration_ms", nullptr}};
    // A step without recorded times keeps the three nulls, and one with no duration to give keeps
    // duration_ms null, so every entry has the same keys.
    if (times != record.step_times.end()) {
      step["started"] = TextOrNull(times->second.started);
      step["ended"] = TextOrNull(times->second.ended);
      if (const auto took = install::StepDuration(times->second)) {
        step["duration_ms"] = took->count();
      }
    }
    list.push_back(std::move(step));
  }
  return list;
}

// Where the installation got to: the step it runs or stopped in, counted from
// 1; the number of steps when every one is done.
std::optional<std::size_t> StepReached(std::span<const install::SequenceStep> steps,
                                       const install::JournalRecord& record, bool running) {
  // During a run the step started last is the current one. A name that is not in the table, or a
  // record already complete, falls through to the rule for a stopped installation.
  if (running && !record.complete) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].name == record.last_started) return i + 1;
    }
  }
  // StoppedStep counts from 0 and the report from 1: index 4 becomes step 5.
  if (const std::optional<std::size_t> at = install::StoppedStep(steps, record)) return *at + 1;
  // An empty table gives no step at all rather than 0, because the caller looks up the name at the
  // reached number minus one.
  return steps.empty() ? std::nullopt : std::optional<std::size_t>(steps.size());
}

}  // namespace

StatusReport MakeStatusReport(const std::optional<install::JournalRecord>& record, bool running) {
  int status = kStatusNone;
  std::string_view state = "none";
  // The lock outranks the journal: with it held the state is "running" even if the record is
  // complete or there is none.
  if (running) {
    status = kStatusRunning;
    state = "running";
  } else if (record && record->complete) {
    status = kStatusComplete;
    state = "complete";
  } else if (record) {
    status = kStatusUnfinished;
    state = "unfinished";
  }
  // The ordered JSON type prints keys in the order they are inserted here. Later assignments
  // replace values in place, so the layout stays the same in every state.
  Json out{{"schema", install::kEventSchema},
           {"state", state},
           {"running", running},
           {"installer_version", buildinfo::Current().version},
           {"journal", install::kJournalFile},
           {"profile", nullptr},
           {"version", nullptr},
           {"started", nullptr},
           {"steps", nullptr},
           {"step_reached", nullptr},
           {"step_reached_name", nullptr},
           {"failed_step", nullptr},
           {"failed_step_name", nullptr},
           {"message", nullptr},
           {"step_times", Json::array()}};
  if (record) {
    out["profile"] = TextOrNull(record->profile);
    out["version"] = TextOrNull(record->version);
    out["started"] = TextOrNull(record->started);
    // For a profile this lookup does not find, the step fields and the failure message stay null
    // and step_times stays an empty array.
    if (const install::OsProfile* profile = install::FindProfile(record->profile)) {
      const std::span<const install::SequenceStep> steps = profile->sequence.steps;
      out["steps"] = steps.size();
      if (const auto reached = StepReached(steps, *record, running)) {
        out["step_reached"] = *reached;
        out["step_reached_name"] = steps[*reached - 1].name;
        // A run going on now has not failed, whatever its journal says of the last one.
        if (!record->failure.empty() && !record->complete && !running) {
          out["failed_step"] = *reached;
          out["failed_step_name"] = out["step_reached_name"];
          out["message"] = record->failure;
        }
      }
      out["step_times"] = StepTimes(steps, *record);
    }
  }
  // Bytes that are not valid UTF-8, in a failure text for example, are replaced; the default
  // handler would throw instead.
  return {.json = out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n",
          .exit_status = status};
}

int ShowStatus() {
  auto read = install::ReadJournal(std::string(install::kJournalFile));
  // An unreadable journal ends here with nothing on standard output. A journal with no record goes
  // on and is reported as "none" or "running".
  if (!read) {
    WriteErr(fmt::format("Cannot read the installation journal: {}\n", read.error().message()));
    return kStatusUnreadable;
  }
  const StatusReport report = MakeStatusReport(*read, RunLockHeld(std::string(kRunLockPath)));
  WriteOut(report.json);
  return report.exit_status;
}

}  // namespace zelvora::entry
