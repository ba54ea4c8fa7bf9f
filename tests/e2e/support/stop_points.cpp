/*
 * Works out, from the expected calls of a sequence's steps, where a test can stop an installation
 * and what the journal, the error output and the resumed run should then show. A step is passed
 * around as its zero-based index in `sequence.steps`, which StepIndex finds from a name.
 * RuleAtCall turns such an index into a stub rule for the first run; after that run, ResumePointOf
 * reads the journal it left, and CallsFrom and ExpectResumedAt give or check what the resumed run
 * does. Nothing is kept between calls: results come from the sequence, the host's upper layer or
 * the text passed in.
 */
#include "support/stop_points.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <regex>
#include <set>

#include "e2e_test.h"
#include "install/journal.h"
#include "support/node_steps.h"

namespace zelvora::e2e {

// Throws for an unknown name instead of returning a sentinel, so a renamed step cannot pass as an
// index into the tables.
std::size_t StepIndex(const install::Sequence& sequence, std::string_view id) {
  for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
    if (sequence.steps[i].name == id) return i;
  }
  throw std::logic_error(std::string(sequence.name) + " has no step " + std::string(id));
}

StubRule RuleAtFirstCall(const install::Sequence& sequence, std::size_t step) {
  return RuleAtCall(sequence, step, 0, 0);
}

StubRule RuleAtCall(const install::Sequence& sequence, std::size_t step, std::size_t call_index,
                    std::size_t from) {
  // `step` is not range-checked here, while `calls.at` below throws when the step has no such
  // call, for instance when it runs no host program at all.
  const std::vector<StepCall> calls = ExpectedStep(sequence, sequence.steps[step]).calls;
  const StepCall& call = calls.at(call_index);
  std::vector<std::string> before = PreCheckCalls(sequence);
  for (std::size_t i = from; i < step; ++i) {
    for (const StepCall& c : ExpectedStep(sequence, sequence.steps[i]).calls) {
      before.push_back(c.Call());
    }
  }
  for (std::size_t i = 0; i < call_index; ++i) before.push_back(calls[i].Call());
  // The stub sees only a stream of calls, so the wanted one is found by how many identical ones
  // precede it. If the pre-checks make the call once and an earlier step once more, `earlier` is 2
  // and the rule answers the third.
  const auto earlier = std::count(before.begin(), before.end(), call.Call());
  StubRule rule;
  rule.program = call.program;
  rule.args = call.Pattern();
  rule.times = 1;
  rule.skip = static_cast<int>(earlier);
  return rule;
}

std::size_t ResumePointOf(const SimHost& host, const install::Sequence& sequence) {
  const auto journal = install::ReadJournal(host.Changed(kJournalPath));
  // Both layers are tested before the double dereference below; either one being empty counts as
  // starting from step 0.
  if (!journal || !journal->has_value()) return 0;
  return install::ResumePoint(sequence.steps, **journal);
}

std::vector<std::string> CallsFrom(const install::Sequence& sequence, std::size_t step) {
  std::vector<std::string> calls;
  for (std::size_t i = step; i < sequence.steps.size(); ++i) {
    for (const StepCall& c : ExpectedStep(sequence, sequence.steps[i]).calls) {
      calls.push_back(c.Call());
    }
  }
  // The receipt's queries follow the last step whatever `step` is, so an index equal to the number
  // of steps yields them alone.
  const std::vector<std::string> receipt = ReceiptCalls(sequence);
  calls.insert(calls.end(), receipt.begin(), receipt.end());
  return calls;
}

std::string ResumeHint(const install::Sequence& sequence, std::size_t step) {
  // The message counts from one: index 2 of 10 steps reads "step 3 of 10".
  return "Installation stopped at step " + std::to_string(step + 1) + " of " +
         std::to_string(sequence.steps.size()) + " (" + std::string(sequence.steps[step].name) +
         "); once the cause is mended, \"zelvora-installer -resume\" continues from there";
}

std::vector<std::string> JournalLines(const SimHost& host) {
  return Lines(host.ReadChanged(kJournalPath));
}

std::string LastJournalLine(const SimHost& host) {
  const std::vector<std::string> lines =
      Lines(WithoutTimesAndFailures(host.ReadChanged(kJournalPath)));
  return lines.empty() ? "<no journal>" : lines.back();
}

std::string WithoutTimesAndFailures(std::string_view journal) {
  std::string kept;
  for (const std::string& line : Lines(journal)) {
    // The blank belongs to each prefix, so a line whose first word merely begins with "at" or
    // "failed" is kept.
    if (!line.starts_with("at ") && !line.starts_with("failed ")) kept += line + "\n";
  }
  return kept;
}

std::string LastLine(std::string_view text) {
  const std::vector<std::string> lines = Lines(text);
  return lines.empty() ? "" : lines.back();
}

std::vector<std::string> InstallArgs(const install::Sequence& sequence) {
  return {"--install-by-profile", std::string(ProfileOf(sequence))};
}

std::vector<std::string> ResumeArgs(const install::Sequence& sequence) {
  return {"-resume", "--install-by-profile", std::string(ProfileOf(sequence))};
}

void ExpectResumedAt(const install::Sequence& sequence, std::size_t stopped,
                     const RunResult& resumed) {
  std::vector<std::string> messages;
  // Drops each entry's first word; without a blank, `npos + 1` wraps to 0 and the entry stays
  // whole.
  for (const std::string& entry : TerminalLog(resumed.out)) {
    messages.push_back(entry.substr(entry.find(' ') + 1));
  }
  static const std::regex kResuming(
      "Resuming the installation of profile (\\S+) started at "
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  const std::string profile(ProfileOf(sequence));
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [&](const std::string& m) {
                            std::smatch found;
                            return std::regex_match(m, found, kResuming) && found[1] == profile;
                          }))
      << "no resumption line in\n"
      << resumed.out;

  // The steps that a group restart runs again, said as "Restarting from A: the
  // steps from it to B run again as one".
  std::set<std::size_t> again;
  static const std::regex kRestart(
      "Restarting from (.+): the steps from it to (.+) run again as one");
  for (const std::string& m : messages) {
    std::smatch found;
    if (!std::regex_match(m, found, kRestart)) continue;
    // The step count stands for "not found", so a name missing from the sequence fails the
    // assertions below instead of being taken for step 0.
    std::size_t from = sequence.steps.size(), to = sequence.steps.size();
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      if (sequence.steps[i].name == found[1].str()) from = i;
      if (sequence.steps[i].name == found[2].str()) to = i;
    }
    ASSERT_LE(from, stopped) << m;
    ASSERT_GE(to, stopped) << m;
    ASSERT_LT(to, sequence.steps.size()) << m;
    // With `stopped` 5 and a restart from step 3 to 6, steps 3 to 6 land in `again`, and skip
    // lines are expected for steps 0 to 2 only.
    for (std::size_t i = from; i <= to; ++i) again.insert(i);
  }
  std::vector<std::string> skipped, expected;
  for (const std::string& m : messages) {
    if (m.starts_with("Skipping ")) skipped.push_back(m);
  }
  for (std::size_t i = 0; i < stopped; ++i) {
    if (again.contains(i)) continue;
    expected.push_back("Skipping " + std::string(sequence.steps[i].name) +
                       ": done before the installation stopped");
  }
  // Compares number, order and exact text, so a skip line for the stopped step or a later one
  // fails too.
  EXPECT_THAT(skipped, ::testing::ElementsAreArray(expected));
}

}  // namespace zelvora::e2e
