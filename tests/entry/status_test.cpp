// -status over journals as runs leave them: the state and its exit status, where
// the installation got to, the failure, and each step's times.
#include "entry/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>

#include "install/journal.h"
#include "install/sequence_runner.h"
#include "install/sequences.h"
#include "support/temp_dir.h"

namespace zelvora::entry {
namespace {

using Json = nlohmann::json;

// The sequence of the profile that Record writes into the journal's head. Step names and counts in
// the expectations are taken from it, so they follow when the sequence changes.
const install::Sequence& kKvm = install::kAlmaLinux8KvmSequence;

// Takes an index from 0, while the report counts steps from 1: Name(2) is the step reported as 3.
std::string Name(std::size_t index) { return std::string(kKvm.steps[index].name); }

// The journal of a run of almalinux-8-sn-kvm with `lines` after its head.
install::JournalRecord Record(const std::string& lines) {
  testing::TempDir dir;
  const std::string path =
      dir.WriteFile("journal",
                    "zelvora-installer journal 1\nversion 1.2.3\nprofile almalinux-8-sn-kvm\n"
                    "started 2026-12-15T10:00:00Z\n" +
                        lines);
  EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
  auto read = install::ReadJournal(path);
  // Two levels can be empty: the read may fail, or it may succeed without a record. ASSERT macros
  // cannot be used in a function that returns a value, so the next line falls back to an empty
  // record.
  EXPECT_TRUE(read && read->has_value());
  return read && read->has_value() ? **read : install::JournalRecord{};
}

// Steps [0, done) done, one second each from 10:00:01, then `started` begun.
std::string Steps(std::size_t done, bool started) {
  std::string lines;
  for (std::size_t i = 0; i < done; ++i) {
    // i % 9 + 1 keeps the seconds to one digit from 1 to 9: step 0 runs from 10:00:01.000 to
    // 10:00:01.250, step 8 starts at 10:00:09.000, and step 9 is back at 10:00:01.000.
    lines += "at 2026-12-15T10:00:0" + std::to_string(i % 9 + 1) + ".000Z\nstart " + Name(i) +
             "\nat 2026-12-15T10:00:0" + std::to_string(i % 9 + 1) + ".250Z\ndone " + Name(i) +
             "\n";
  }
  if (started) lines += "at 2026-12-15T10:00:09.000Z\nstart " + Name(done) + "\n";
  return lines;
}

TEST(StatusTest, StateExitStatusAndTheStepReached) {
  struct Case {
    const char* name;
    std::optional<std::string> lines;  // none: no journal
    bool running;
    const char* state;
    int exit_status;
    Json step_reached;
    Json message;
  };
  const std::size_t all = kKvm.steps.size();
  // An unfinished run has reached the step it began last, or the next one when none is open: two
  // steps done and a third begun give 3, one done and none begun gives 2. A new start after a
  // failure clears the message. The journal keeps a line break inside a message as a backslash and
  // an n, and the report has the real line break.
  const Case cases[] = {
      {"nothing recorded", std::nullopt, false, "none", kStatusNone, nullptr, nullptr},
      {"running before its journal", std::nullopt, true, "running", kStatusRunning, nullptr,
       nullptr},
      {"complete", Steps(all, false) + "complete\n", false, "complete", kStatusComplete, all,
       nullptr},
      {"failed in the third step",
       Steps(2, true) + "at 2026-12-15T10:00:09.500Z\nfailed Failed C: refused\\nby dnf\n", false,
       "unfinished", kStatusUnfinished, 3, "Failed C: refused\nby dnf"},
      {"killed in the third step: no message", Steps(2, true), false, "unfinished",
       kStatusUnfinished, 3, nullptr},
      {"running its third step", Steps(2, true), true, "running", kStatusRunning, 3, nullptr},
      {"resumed in the failed step",
       Steps(2, true) + "failed Failed C: refused\nstart " + Name(2) + "\n", false, "unfinished",
       kStatusUnfinished, 3, nullptr},
      {"earlier installer, no times", "start " + Name(0) + "\ndone " + Name(0) + "\n", false,
       "unfinished", kStatusUnfinished, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<install::JournalRecord> record;
    if (c.lines) record = Record(*c.lines);
    const StatusReport report = MakeStatusReport(record, c.running);
    EXPECT_EQ(report.exit_status, c.exit_status);
    ASSERT_TRUE(report.json.ends_with("}\n"));
    const Json status = Json::parse(report.json);
    EXPECT_EQ(status["schema"], 1);
    EXPECT_EQ(status["state"], c.state);
    EXPECT_EQ(status["running"], c.running);
    EXPECT_EQ(status["step_reached"], c.step_reached);
    EXPECT_EQ(status["message"], c.message);
    // A failed step is named just when there is a message, so a killed run has a step reached but
    // no failed step.
    EXPECT_EQ(status["failed_step"], c.message.is_null() ? Json(nullptr) : c.step_reached);
    if (record) {
      EXPECT_EQ(status["profile"], "almalinux-8-sn-kvm");
      EXPECT_EQ(status["version"], "1.2.3");
      EXPECT_EQ(status["started"], "2026-12-15T10:00:00Z");
      EXPECT_EQ(status["steps"], all);
      // Steps not yet begun have an entry too, so the length is that of the sequence however far
      // the run got.
      EXPECT_EQ(status["step_times"].size(), all);
    } else {
      EXPECT_EQ(status["profile"], nullptr);
      EXPECT_TRUE(status["step_times"].empty());
    }
  }
}

TEST(StatusTest, EachStepsLastAttemptWithItsDuration) {
  const Json status = Json::parse(MakeStatusReport(Record(Steps(2, true)), false).json);
  const Json& steps = status["step_times"];
  // Indexing a const Json array past its end is undefined, so the size is asserted first.
  ASSERT_GE(steps.size(), 4u);
  // The duration is the end less the start: 01.250 less 01.000 gives 250 ms.
  EXPECT_EQ(steps[0], Json({{"index", 1},
                            {"name", Name(0)},
                            {"state", "done"},
                            {"started", "2026-12-15T10:00:01.000Z"},
                            {"ended", "2026-12-15T10:00:01.250Z"},
                            {"duration_ms", 250}}));
  EXPECT_EQ(steps[2]["state"], "started");
  EXPECT_EQ(steps[2]["started"], "2026-12-15T10:00:09.000Z");
  EXPECT_EQ(steps[2]["duration_ms"], nullptr);
  EXPECT_EQ(steps[3]["state"], "pending");
  EXPECT_EQ(steps[3]["started"], nullptr);
}

}  // namespace
}  // namespace zelvora::entry
