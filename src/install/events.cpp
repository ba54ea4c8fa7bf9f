/*
 * Turns what happens during an installation or a verification into JSON lines on one process-wide
 * stream. The public emitters build their own fields and pass them to Emit, which adds the common
 * header and writes the line. Until UseEventStream has stored a stream, Emit returns at once, so
 * callers need not ask first. Download progress takes a second way in: UseEventStream registers a
 * factory with the network code, and the objects it makes report through the same Emit.
 */
#include "install/events.h"

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>

#include "install/journal.h"
#include "install/node_check.h"
#include "net/download_progress.h"

namespace zelvora::install {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A few progress events a second at most.
constexpr std::chrono::milliseconds kProgressInterval{250};

// A null pointer means events are off. The pointer itself has no lock, only the stream's writes
// do, so it has to be set before other threads can emit.
std::unique_ptr<EventStream>& Stream() {
  static std::unique_ptr<EventStream> stream;
  return stream;
}

// The ordered JSON type keeps insertion order, so schema, time and event lead each line. update()
// overwrites equal keys, so fields must not use those three names.
void Emit(std::string_view event, Json fields, bool droppable = false) {
  if (!Stream()) return;
  Json line{{"schema", kEventSchema},
            {"time", JournalTime(std::chrono::system_clock::now())},
            {"event", event}};
  line.update(fields);
  // Texts from the host may hold bytes that are not UTF-8: each becomes U+FFFD.
  Stream()->WriteLine(line.dump(-1, ' ', false, Json::error_handler_t::replace), droppable);
}

// Tells the stream how a download comes along, a few times a second.
class DownloadEvents : public net::DownloadProgress {
 public:
  // The opening event goes out at once with 0 bytes, so a watcher learns the name and size without
  // waiting for the first interval.
  void Begin(std::string_view name, std::optional<std::uint64_t> total) override {
    name_ = name;
    total_ = total;
    start_ = last_ = Clock::now();
    Send(0, true);
  }
  // bytes is the running total, not an increment, and is kept even when no event is sent, so that
  // End can report it. With calls 100, 200 and 260 ms after Begin, only the third is sent, and the
  // next can follow from 510 ms on.
  void Received(std::uint64_t bytes) override {
    bytes_ = bytes;
    if (Clock::now() - last_ >= kProgressInterval) Send(bytes, true);
  }
  // The closing event is not droppable: a watcher may miss steps in between but not the final
  // count. It carries no verdict on whether the download succeeded.
  void End() override { Send(bytes_, false); }

 private:
  void Send(std::uint64_t bytes, bool droppable) {
    last_ = Clock::now();
    // The rate is the average since Begin, not the current speed: 10,000,000 bytes after 4 seconds
    // give 2,500,000. With no time elapsed it stays 0, which avoids a division by zero.
    const double seconds = std::chrono::duration<double>(last_ - start_).count();
    Json fields{{"name", name_}, {"bytes", bytes}, {"total", nullptr}, {"rate", 0}};
    if (total_) fields["total"] = *total_;
    if (seconds > 0)
      fields["rate"] = static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds);
    Emit("download", std::move(fields), droppable);
  }

  std::string name_;
  std::optional<std::uint64_t> total_;
  std::uint64_t bytes_ = 0;
  Clock::time_point start_{};
  Clock::time_point last_{};
};

// Absent values become JSON null, so the key is still present in the line.
Json Optional(const auto& value) {
  if (!value) return nullptr;
  return *value;
}

// The switch has no default, so compilers can warn when an enumerator is added without a text; the
// last return covers values outside the enumeration.
std::string_view OutcomeText(StepOutcome outcome) {
  switch (outcome) {
    case StepOutcome::kDone:
      return "done";
    case StepOutcome::kFailed:
      return "failed";
    case StepOutcome::kSkipped:
      return "skipped";
  }
  return "failed";
}

}  // namespace

void UseEventStream(EventStream stream) {
  // The stream is stored before downloads are watched, so the first download event already finds
  // it. The factory returns a new object each time, which keeps one download's counts apart from
  // another's.
  Stream() = std::make_unique<EventStream>(std::move(stream));
  net::WatchDownloads([] { return std::make_unique<DownloadEvents>(); });
}

bool EventsOn() { return Stream() != nullptr; }

void EmitRunStart(std::string_view version, std::optional<std::string_view> profile, bool resume,
                  std::optional<std::size_t> steps) {
  Emit("run_start", {{"version", version},
                     {"profile", Optional(profile)},
                     {"resume", resume},
                     {"steps", Optional(steps)}});
}

void EmitPreChecks(std::string_view suite, const ErrorList& failures) {
  Json texts = Json::array();
  for (const Error& failure : failures) texts.push_back(failure.message());
  Emit("prechecks", {{"suite", suite}, {"passed", failures.empty()}, {"failures", texts}});
}

void EmitStepStart(std::size_t index, std::size_t steps, std::string_view name) {
  Emit("step_start", {{"index", index}, {"steps", steps}, {"name", name}});
}

void EmitStepEnd(std::size_t index, std::size_t steps, std::string_view name, StepOutcome outcome,
                 std::optional<std::chrono::milliseconds> duration) {
  Json fields{
      {"index", index}, {"steps", steps}, {"name", name}, {"outcome", OutcomeText(outcome)}};
  // Both branches are spelled as Json because the conditional needs one common type.
  fields["duration_ms"] = duration ? Json(duration->count()) : Json(nullptr);
  Emit("step_end", std::move(fields));
}

// The first match wins, so the order decides for an error that fits several kinds. A download that
// fails with ENOSPC is reported as disk_full, because the errno test stands before the download
// kinds, and one that also counts as a timeout is still download.
FailureClass ClassifyFailure(const Error& error, bool step_stopped) {
  if (error.Is(ErrorKind::kRefused)) return {"refused", step_stopped};
  if (error.Is(ErrorKind::kInterrupted)) return {"interrupted", step_stopped};
  const int err = error.FindErrno();
  if (err == ENOSPC || err == EDQUOT) return {"disk_full", step_stopped};
  if (error.Is(ErrorKind::kVerification)) return {"signature", step_stopped};
  if (error.Is(ErrorKind::kHostProgram)) return {"host_program", step_stopped};
  for (const ErrorKind kind :
       {ErrorKind::kDownload, ErrorKind::kUnexpectedEof, ErrorKind::kRedirectLimit,
        ErrorKind::kUnsupportedScheme, ErrorKind::kUnknownAuthority, ErrorKind::kTooLarge}) {
    if (error.Is(kind)) return {"download", step_stopped};
  }
  if (error.Is(ErrorKind::kDatabase)) return {"database", step_stopped};
  if (error.Is(ErrorKind::kTimeout)) return {"timeout", step_stopped};
  // The journal cannot say where the installation stopped: a new one starts over.
  if (error.Is(ErrorKind::kJournal)) return {"journal", false};
  return {"other", step_stopped};
}

void EmitRunEnd(const RunEnd& end) {
  // These nine keys are in every run_end, starting as null or false where the value may be
  // unknown, so a reader can rely on them. Only report comes and goes with the outcome.
  Json fields{{"outcome", end.outcome},       {"exit_status", end.exit_status},
              {"steps", Optional(end.steps)}, {"failed_step", Optional(end.failed_step)},
              {"failed_step_name", nullptr},  {"message", nullptr},
              {"error_code", nullptr},        {"resumable", false},
              {"resume_command", nullptr}};
  if (end.failed_step) fields["failed_step_name"] = end.failed_step_name;
  if (!end.message.empty()) fields["message"] = end.message;
  if (end.failure) {
    fields["error_code"] = end.failure->code;
    fields["resumable"] = end.failure->resumable;
  }
  if (!end.resume_command.empty()) fields["resume_command"] = end.resume_command;
  if (end.outcome == "complete") {
    // Starting from an explicit object makes a completion without report fields send {} and not
    // null.
    Json report = Json::object();
    for (const auto& [name, value] : end.report) report[name] = value;
    fields["report"] = std::move(report);
  }
  Emit("run_end", std::move(fields));
}

void EmitFinding(const Finding& finding) {
  Json fields{{"kind", FindingKindName(finding.kind)},
              {"item", finding.what},
              {"fact", nullptr},
              {"expected", nullptr},
              {"found", nullptr},
              {"reason", nullptr},
              {"line", finding.Line()}};
  if (!finding.fact.empty()) fields["fact"] = finding.fact;
  // A content digest stays out, as on the terminal.
  if (!finding.expected.empty() || !finding.found.empty()) {
    // The two are set together, so when just one is known the other goes out as an empty string;
    // null in both means there was nothing to compare.
    fields["expected"] = finding.expected;
    fields["found"] = finding.found;
  }
  if (!finding.why.empty()) fields["reason"] = finding.why;
  Emit("finding", std::move(fields));
}

void EmitVerifyEnd(const NodeCheck& check, int exit_status) {
  const NodeCheck::Counts counts = check.Count();
  Emit("verify_end", {{"profile", check.profile},
                      {"checked", check.checked},
                      {"changed", counts.changed},
                      {"missing", counts.missing},
                      {"unchecked", counts.unchecked},
                      {"exit_status", exit_status},
                      {"summary", check.Summary()}});
}

}  // namespace zelvora::install
