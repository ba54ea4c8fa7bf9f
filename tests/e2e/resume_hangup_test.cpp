// A dropped SSH session: the installer on a terminal of its own (a pseudo-
// terminal whose session it leads, as under sshd), the terminal hung up while
// the host program of a step sits held. The installation goes on without the
// terminal: it completes with status 0 and the node an uninterrupted
// installation makes, the held step ran once, the log says where the terminal
// went and holds every progress line, and the report waits in a root-only file.
// Ctrl-C typed at that terminal still reaches the running program.
#include <gmock/gmock.h>
#include <signal.h>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/node_snapshot.h"
#include "support/node_steps.h"
#include "support/stop_points.h"
#include "support/terminal_session.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kRelease = "/var/lib/simhost/release-held-call";
constexpr std::string_view kCallsLog = "/var/lib/simhost/calls.jsonl";

class TerminalTest : public E2eTest {
 protected:
  const install::Sequence& sequence_ = install::kAlmaLinux8KvmSequence;
  // The step the terminal goes away in: its first host program, the KVM packages' dnf.
  const std::size_t step_ = StepIndex(sequence_, "InstallKVMDependenciesAlmaLinux");
  const StepCall call_ = ExpectedStep(sequence_, sequence_.steps[step_]).calls.at(0);

  // The first call of the step sits held once it has done its work.
  void HoldTheStepsFirstCall() {
    host_.ServePanelRelease();
    StubRule rule = RuleAtFirstCall(sequence_, step_);
    rule.after = true;
    rule.hold = kRelease;
    host_.AddStubRule(rule);
  }
  TerminalSession Session(AtTheTerminal action) const {
    return {std::string(kCallsLog), CallsLogEntry(call_), std::string(kRelease), action};
  }
};

TEST_F(TerminalTest, HangUpDuringAStepLeavesTheInstallationToCompleteTheNode) {
  const std::string reference = ReferenceSnapshot(sequence_);
  ASSERT_FALSE(reference.empty());
  HoldTheStepsFirstCall();
  const TerminalRun run =
      RunOnTerminal(host_, InstallArgs(sequence_), Session(AtTheTerminal::kHangUp));
  EXPECT_TRUE(run.marked) << "the terminal hung up before the held call ran\n" << run.shown;
  ASSERT_EQ(run.status, 0) << run.shown << host_.InstallLog();

  const std::vector<std::string> calls = host_.Calls();
  const std::vector<std::string> journal = JournalLines(host_);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), call_.Call()), 1) << "the held call ran once";
  EXPECT_EQ(std::count(journal.begin(), journal.end(),
                       "start " + std::string(sequence_.steps[step_].name)),
            1)
      << "the held step ran once";
  EXPECT_THAT(host_.Signals(), ElementsAre()) << "the held program got no signal";
  ExpectCompleteLogWithoutTheTerminal(host_, sequence_);
  const std::string report = ExpectReportKept(host_);
  EXPECT_EQ(NodeSnapshot(host_, sequence_, report), reference);
}

TEST_F(TerminalTest, CtrlCTypedAtTheTerminalReachesTheRunningProgram) {
  HoldTheStepsFirstCall();
  const TerminalRun run =
      RunOnTerminal(host_, InstallArgs(sequence_), Session(AtTheTerminal::kInterrupt));
  EXPECT_TRUE(run.marked) << run.shown;
  EXPECT_EQ(run.status, 128 + SIGINT) << run.shown;
  // The program got it once, from the installer: the terminal's own reaches the
  // installer alone.
  EXPECT_THAT(host_.Signals(), ElementsAre(call_.Call() + " " + std::to_string(SIGINT)));
  EXPECT_EQ(FatalMessage(host_.InstallLog()), "Installation interrupted by SIGINT during " +
                                                  std::string(sequence_.steps[step_].name));
  EXPECT_THAT(run.shown, ::testing::HasSubstr(ResumeHint(sequence_, step_)));
  EXPECT_EQ(LastJournalLine(host_), "start " + std::string(sequence_.steps[step_].name));
}

}  // namespace
}  // namespace zelvora::e2e
