// Installations stopped at each step and resumed, generated from the
// installer's own sequence tables for a compute node and a management node:
// the installer killed (SIGKILL) while the step's first host program call is
// held, or that call failing once; then "-resume" with the same profile must
// end with status 0, the completion report, and the node an uninterrupted
// installation makes (ReferenceSnapshot: secrets and times aside).
#include <gmock/gmock.h>
#include <signal.h>

#include "e2e_test.h"
#include "install/sequences.h"
#include "simhost/host_case.h"
#include "support/node_snapshot.h"
#include "support/node_steps.h"
#include "support/stop_points.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAreArray;

// A path that never exists: a held call ends only with the host.
constexpr std::string_view kNever = "/run/simhost-never-released";

const install::Sequence* const kSequences[] = {&install::kAlmaLinux8KvmSequence,
                                               &install::kAlmaLinux8MnSequence};

enum class Stop { kKilled, kFailed };

struct StopPoint {
  std::string name;
  Stop stop;
  const install::Sequence* sequence;
  std::size_t step;
  friend void PrintTo(const StopPoint& p, std::ostream* os) { *os << p.name; }
};

// Every step that runs at least one host program, killed and failed there.
std::vector<StopPoint> StopPoints() {
  std::vector<StopPoint> points;
  for (const Stop stop : {Stop::kKilled, Stop::kFailed}) {
    for (const install::Sequence* sequence : kSequences) {
      for (std::size_t st = 0; st < sequence->steps.size(); ++st) {
        if (ExpectedStep(*sequence, sequence->steps[st]).calls.empty()) continue;
        std::string name = std::string(stop == Stop::kKilled ? "Killed_" : "Failed_") +
                           std::string(sequence->name) + "_" +
                           std::string(sequence->steps[st].name);
        std::erase_if(name, [](char ch) {
          return !std::isalnum(static_cast<unsigned char>(ch)) && ch != '_';
        });
        points.push_back({name, stop, sequence, st});
      }
    }
  }
  return points;
}

class StoppedInstallationTest : public E2eTest, public ::testing::WithParamInterface<StopPoint> {};

TEST_P(StoppedInstallationTest, ResumesToTheNodeOfAnUninterruptedInstallation) {
  const StopPoint& p = GetParam();
  const install::Sequence& sequence = *p.sequence;
  const std::string step_name(sequence.steps[p.step].name);
  const std::string reference = ReferenceSnapshot(sequence);
  ASSERT_FALSE(reference.empty());

  host_.SetOs(HostOsOf(sequence));
  host_.ServePanelRelease();
  StubRule rule = RuleAtFirstCall(sequence, p.step);
  if (p.stop == Stop::kKilled) {
    rule.signal = SIGKILL;
    rule.hold = kNever;
  } else {
    rule.status = 1;
    rule.err = kRefusal;
  }
  host_.AddStubRule(rule);
  const RunResult stopped = host_.RunInstaller(InstallArgs(sequence));
  if (p.stop == Stop::kKilled) {
    ASSERT_EQ(stopped.status, 128 + SIGKILL) << stopped.out << stopped.err;
  } else {
    ASSERT_EQ(stopped.status, 1) << stopped.out << stopped.err;
    EXPECT_EQ(LastLine(stopped.err), ResumeHint(sequence, p.step));
  }
  EXPECT_EQ(LastJournalLine(host_), "start " + step_name);

  const std::size_t calls_before = host_.Calls().size();
  const RunResult resumed = host_.RunInstaller(ResumeArgs(sequence));
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  ExpectResumedAt(sequence, p.step, resumed);
  // The step that stopped runs again whole, and every one after it.
  const std::vector<std::string> calls = MaskedCalls(host_.Calls());
  const std::vector<std::string> rest = CallsFrom(sequence, p.step);
  ASSERT_GE(calls.size(), calls_before + rest.size());
  EXPECT_THAT(std::vector<std::string>(calls.end() - static_cast<long>(rest.size()), calls.end()),
              ElementsAreArray(rest));
  EXPECT_EQ(LastJournalLine(host_), "complete");
  EXPECT_EQ(NodeSnapshot(host_, sequence, resumed.out), reference);
}

INSTANTIATE_TEST_SUITE_P(EachStep, StoppedInstallationTest, ::testing::ValuesIn(StopPoints()),
                         [](const ::testing::TestParamInfo<StopPoint>& info) {
                           return info.param.name;
                         });

// A resumed installation killed in its turn, and resumed again: the second
// resumption skips what either run finished.
struct TwiceStopped {
  std::string name;
  const install::Sequence* sequence;
  std::string_view first, second;
  friend void PrintTo(const TwiceStopped& t, std::ostream* os) { *os << t.name; }
};

const TwiceStopped kTwiceStopped[] = {
    {"KvmNode", &install::kAlmaLinux8KvmSequence, "AddLinuxUser", "ConfigureDHCPD"},
    {"MnNodeInItsDatabaseSteps", &install::kAlmaLinux8MnSequence, "DbConfigure",
     "InstallMNSoftware"},
};

class ResumedTwiceTest : public E2eTest, public ::testing::WithParamInterface<TwiceStopped> {};

TEST_P(ResumedTwiceTest, SecondResumptionCompletesTheNode) {
  const TwiceStopped& t = GetParam();
  const install::Sequence& sequence = *t.sequence;
  const std::string reference = ReferenceSnapshot(sequence);
  ASSERT_FALSE(reference.empty());
  host_.SetOs(HostOsOf(sequence));
  host_.ServePanelRelease();
  for (const std::string_view id : {t.first, t.second}) {
    StubRule rule = RuleAtFirstCall(sequence, StepIndex(sequence, id));
    rule.signal = SIGKILL;
    rule.hold = kNever;
    host_.AddStubRule(rule);
  }
  ASSERT_EQ(host_.RunInstaller(InstallArgs(sequence)).status, 128 + SIGKILL);
  ASSERT_EQ(LastJournalLine(host_), "start " + std::string(t.first));
  const RunResult again = host_.RunInstaller(ResumeArgs(sequence));
  ASSERT_EQ(again.status, 128 + SIGKILL) << again.out << again.err;
  ASSERT_EQ(LastJournalLine(host_), "start " + std::string(t.second));

  const RunResult resumed = host_.RunInstaller(ResumeArgs(sequence));
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  ExpectResumedAt(sequence, StepIndex(sequence, t.second), resumed);
  EXPECT_EQ(NodeSnapshot(host_, sequence, resumed.out), reference);
}

INSTANTIATE_TEST_SUITE_P(Nodes, ResumedTwiceTest, ::testing::ValuesIn(kTwiceStopped),
                         [](const ::testing::TestParamInfo<TwiceStopped>& info) {
                           return info.param.name;
                         });

// The reference itself: another uninterrupted installation makes the same node
// (so that a difference in a resumed one is the resumption's), and "-resume"
// after it is refused and changes nothing; unless the journal lacks its last
// line, as when the installer is killed right before its report.
class UninterruptedInstallationTest
    : public E2eTest,
      public ::testing::WithParamInterface<const install::Sequence*> {};

TEST_P(UninterruptedInstallationTest, MakesTheReferenceNodeAndLeavesNothingToResume) {
  const install::Sequence& sequence = *GetParam();
  const std::string reference = ReferenceSnapshot(sequence);
  ASSERT_FALSE(reference.empty());
  host_.SetOs(HostOsOf(sequence));
  host_.ServePanelRelease();
  const RunResult run = host_.RunInstaller(InstallArgs(sequence));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(LastJournalLine(host_), "complete");
  EXPECT_EQ(NodeSnapshot(host_, sequence, run.out), reference);

  const std::string before = HostState(host_);
  const std::size_t calls_before = host_.Calls().size();
  const RunResult again = host_.RunInstaller(ResumeArgs(sequence));
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  EXPECT_EQ(FatalMessage(host_.InstallLog()),
            "Nothing to resume: the installation recorded in /var/lib/zelvora-installer/journal "
            "is complete");
  EXPECT_EQ(HostState(host_), before);
  const std::vector<std::string> calls = host_.Calls();
  for (std::size_t i = calls_before; i < calls.size(); ++i) {
    EXPECT_THAT(PreCheckCalls(sequence), ::testing::Contains(calls[i])) << "a step ran";
  }

  // Stopped after its last step, before the report: "-resume" runs no step,
  // gets back what the report needs from the node, takes the receipt again
  // and shows the same report.
  const std::string journal = host_.ReadChanged(kJournalPath);
  ASSERT_TRUE(journal.ends_with("\ncomplete\n")) << journal;
  simhost::WriteWholeFile(host_.Changed(kJournalPath),
                          journal.substr(0, journal.size() - std::string_view("complete\n").size()),
                          0600);
  const std::size_t calls_before_report = host_.Calls().size();
  const RunResult reported = host_.RunInstaller(ResumeArgs(sequence));
  ASSERT_EQ(reported.status, 0) << reported.out << reported.err;
  ExpectResumedAt(sequence, sequence.steps.size(), reported);
  const std::vector<std::string> after = host_.Calls();
  std::vector<std::string> queries = PreCheckCalls(sequence);
  const std::vector<std::string> receipt = ReceiptCalls(sequence);
  queries.insert(queries.end(), receipt.begin(), receipt.end());
  for (std::size_t i = calls_before_report; i < after.size(); ++i) {
    EXPECT_THAT(queries, ::testing::Contains(after[i])) << "a step ran";
  }
  EXPECT_EQ(LastJournalLine(host_), "complete");
  EXPECT_EQ(NodeSnapshot(host_, sequence, reported.out), reference);
}

INSTANTIATE_TEST_SUITE_P(Sequences, UninterruptedInstallationTest, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<const install::Sequence*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
}  // namespace zelvora::e2e
