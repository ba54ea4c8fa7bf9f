// SIGINT or SIGTERM while a host program of a step runs: the installer passes
// the signal on to that program (which notes it and ends), waits for it, logs
// the interruption as its fatal line, ends with 128 + the signal's number and
// says how to go on; "-resume" then completes the node.
#include <gmock/gmock.h>
#include <signal.h>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/event_checks.h"
#include "support/node_snapshot.h"
#include "support/node_steps.h"
#include "support/stop_points.h"
#include "support/terminal_session.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAre;

// Released by nothing: the held program ends only with the signal.
constexpr std::string_view kNever = "/run/simhost-never-released";

// One row of the signal test. The number and the name must mean the same signal: the number goes
// into the stub rule and the expected exit status, the name into the expected fatal line.
struct Interruption {
  std::string name;
  std::string_view step;
  int signal;
  std::string signal_name;
  friend void PrintTo(const Interruption& i, std::ostream* os) { *os << i.name; }
};

// Each step here must be in the compute node's sequence and run at least one host program, since
// the test holds and looks up the step's first call.
const Interruption kInterruptions[] = {
    {"SigintDuringTheKvmPackages", "InstallKVMDependenciesAlmaLinux", SIGINT, "SIGINT"},
    {"SigtermDuringTheFirewall", "ConfigureFirewall", SIGTERM, "SIGTERM"},
};

class InterruptedInstallationTest : public E2eTest,
                                    public ::testing::WithParamInterface<Interruption> {};

// Three installer runs share one host, so their order matters: the interrupted installation leaves
// the journal and log that -status reads, and the resumed one goes on from them. What the first
// run left is therefore checked before the second installation starts.
TEST_P(InterruptedInstallationTest, PassesTheSignalOnStopsAndResumes) {
  const Interruption& c = GetParam();
  const install::Sequence& sequence = install::kAlmaLinux8KvmSequence;
  const std::size_t step = StepIndex(sequence, c.step);
  const std::string step_name(c.step);
  const std::string reference = ReferenceSnapshot(sequence);
  ASSERT_FALSE(reference.empty());

  host_.ServePanelRelease();
  StubRule rule = RuleAtFirstCall(sequence, step);
  rule.signal = c.signal;
  rule.hold = kNever;
  host_.AddStubRule(rule);
  host_.SendEvents();
  const RunResult stopped = host_.RunInstaller(WithEvents(InstallArgs(sequence)));
  // SIGINT is 2 and SIGTERM 15, so the rows expect 130 and 143.
  EXPECT_EQ(stopped.status, 128 + c.signal) << stopped.out << stopped.err;
  ExpectEventStream(host_, stopped);
  // The defaults given to value() differ from what is expected, so a field missing from the event
  // fails its check instead of passing unseen.
  const nlohmann::json end = RunEndEvent(stopped);
  EXPECT_EQ(end.value("outcome", ""), "interrupted");
  EXPECT_EQ(end.value("error_code", ""), "interrupted");
  EXPECT_EQ(end.value("failed_step_name", ""), step_name);
  EXPECT_TRUE(end.value("resumable", false));
  // Both are copied now because the resumed run changes them; its event stream is later checked
  // against this earlier state. The log copy also shows that -status adds nothing to it.
  const std::string journal_before = host_.ReadChanged(kJournalPath);
  const std::string log_before = host_.InstallLog();
  // -status: where it stopped and why, each step done before with its times.
  const RunResult unfinished = host_.RunInstaller({"-status"});
  // -status tells the states apart by its exit status too: 3 for an unfinished installation, 4
  // while one is running, 0 once it is complete.
  EXPECT_EQ(unfinished.status, 3) << unfinished.out << unfinished.err;
  const nlohmann::json status = nlohmann::json::parse(unfinished.out, nullptr, false);
  EXPECT_EQ(status.value("state", ""), "unfinished") << unfinished.out;
  EXPECT_EQ(status.value("profile", ""), "almalinux-8-sn-kvm");
  // The index counts from zero and step_reached from one: for a step at index 4 the status says 5.
  EXPECT_EQ(status.value("step_reached", 0), step + 1);
  EXPECT_EQ(status.value("failed_step_name", ""), step_name);
  EXPECT_EQ(status.value("message", ""), FatalMessage(host_.InstallLog()));
  // Steps not reached yet are listed as well, so the size is that of the whole sequence. This has
  // to hold before the loop below, because indexing a const array past its end is undefined.
  ASSERT_EQ(status["step_times"].size(), sequence.steps.size());
  for (std::size_t i = 0; i < step; ++i) {
    EXPECT_EQ(status["step_times"][i].value("state", ""), "done") << i;
    EXPECT_TRUE(status["step_times"][i]["duration_ms"].is_number()) << i;
  }
  EXPECT_EQ(host_.InstallLog(), log_before) << "-status logs nothing";
  const StepCall call = ExpectedStep(sequence, sequence.steps[step]).calls[0];
  // Exactly one entry, the call followed by the signal's number: a second delivery, or one to
  // another program, would fail here.
  EXPECT_THAT(host_.Signals(), ElementsAre(call.Call() + " " + std::to_string(c.signal)));
  EXPECT_EQ(FatalMessage(host_.InstallLog()),
            "Installation interrupted by " + c.signal_name + " during " + step_name);
  EXPECT_EQ(LastLine(stopped.err), ResumeHint(sequence, step));
  // With its start as the last line the step does not count as done, which is why the resumed run
  // begins with this same step and not the one after it.
  EXPECT_EQ(LastJournalLine(host_), "start " + step_name);
  // Nothing of a later step ran.
  EXPECT_EQ(host_.Calls().back(), call.Call());

  // The stub rule is still in place and nothing releases its hold, so this run can only finish if
  // the rule leaves the step's repeated first call alone.
  const RunResult resumed = host_.RunInstaller(WithEvents(ResumeArgs(sequence)));
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  ExpectEventStream(host_, resumed, journal_before, log_before);
  EXPECT_TRUE(Events(resumed).front().value("resume", false));
  EXPECT_EQ(RunEndEvent(resumed).value("outcome", ""), "complete");
  const RunResult complete = host_.RunInstaller({"-status"});
  EXPECT_EQ(complete.status, 0) << complete.out << complete.err;
  const nlohmann::json done = nlohmann::json::parse(complete.out, nullptr, false);
  EXPECT_EQ(done.value("state", ""), "complete") << complete.out;
  EXPECT_TRUE(done["message"].is_null());
  EXPECT_EQ(done.value("step_reached", 0), sequence.steps.size());
  ExpectResumedAt(sequence, step, resumed);
  // The report in the resumed run's output is part of what is compared, so the interruption may
  // leave no difference in the node or in the report.
  EXPECT_EQ(NodeSnapshot(host_, sequence, resumed.out), reference);
}

// Runs inside the host: starts the installer with the arguments that follow,
// waits (a minute at most) until the stubs' calls log holds `mark` (the held
// call), asks -status, lets the call go on and waits for the installer. Keeps
// in `results` whether the call was seen, the status's output and exit status,
// and the installation's.
constexpr const char* kStatusDriver = R"py(
import os, subprocess, sys, time

installer, results, mark, release = sys.argv[1:5]
args = sys.argv[5:]
CALLS = "/var/lib/simhost/calls.jsonl"
os.makedirs(results, exist_ok=True)

def keep(name, data):
    with open(os.path.join(results, name), "wb") as f:
        f.write(data)

def calls():
    try:
        with open(CALLS, "rb") as f:
            return f.read().decode()
    except FileNotFoundError:
        return ""

with open(os.path.join(results, "install.out"), "wb") as out:
    install = subprocess.Popen([installer] + args, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while mark not in calls() and install.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    keep("marked", str(mark in calls()).encode())
    status = subprocess.run([installer, "-status"], stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=60)
    keep("status.out", status.stdout)
    keep("status.code", str(status.returncode).encode())
    open(release, "w").close()
    keep("install.code", str(install.wait(timeout=600)).encode())
)py";

// -status while an installation sits in a step: running, with the step it is
// in; once the step goes on and the installation completes, complete.
class HeldInstallationTest : public E2eTest {};

// The status has to be asked while the installation is still going on, but RunInstaller returns
// only with the finished run's result. A driver inside the host therefore starts both, and the
// checks here read the files it leaves.
TEST_F(HeldInstallationTest, StatusSaysRunningAndTheStepReached) {
  const install::Sequence& sequence = install::kAlmaLinux8KvmSequence;
  const std::size_t step = StepIndex(sequence, "InstallKVMDependenciesAlmaLinux");
  const std::string step_name(sequence.steps[step].name);
  constexpr std::string_view kRelease = "/run/simhost-release-held-call";
  constexpr std::string_view kResults = "/root/status-case";
  host_.ServePanelRelease();
  StubRule rule = RuleAtFirstCall(sequence, step);
  // Held after its work, the call is already in the calls log while the installer still waits for
  // it; that entry is the mark the driver looks for.
  rule.after = true;
  rule.hold = kRelease;
  host_.AddStubRule(rule);

  // The order is the one the script unpacks: after "-c" and the script come the installer, the
  // results directory, the mark and the release path as sys.argv[1] to [4], and everything from
  // [5] on goes to the installer.
  std::vector<std::string> argv = {
      "/usr/bin/python3",
      "-c",
      kStatusDriver,
      ZELVORA_INSTALLER_BINARY,
      std::string(kResults),
      CallsLogEntry(ExpectedStep(sequence, sequence.steps[step]).calls.at(0)),
      std::string(kRelease)};
  for (const std::string& arg : InstallArgs(sequence)) argv.push_back(arg);
  const RunResult driver = host_.Run(argv);
  // Status 0 only says that the driver ran to its end; how the installer and -status ended is in
  // the result files.
  ASSERT_EQ(driver.status, 0) << driver.out << driver.err;
  const auto result = [&](std::string_view name) {
    return host_.ReadChanged(std::string(kResults) + "/" + std::string(name));
  };

  // The text is Python's str(True). The driver goes on even if the wait runs out or the installer
  // ends early, and the status would then describe some other moment, so the test stops here.
  ASSERT_EQ(result("marked"), "True") << "the held call was not seen";
  EXPECT_EQ(result("status.code"), "4");
  const nlohmann::json held = nlohmann::json::parse(result("status.out"), nullptr, false);
  EXPECT_EQ(held.value("state", ""), "running") << result("status.out");
  EXPECT_TRUE(held.value("running", false));
  EXPECT_EQ(held.value("profile", ""), "almalinux-8-sn-kvm");
  EXPECT_EQ(held.value("steps", 0), sequence.steps.size());
  EXPECT_EQ(held.value("step_reached", 0), step + 1);
  EXPECT_EQ(held.value("step_reached_name", ""), step_name);
  // Nothing has failed yet, so both fields are present but null.
  EXPECT_TRUE(held["failed_step"].is_null());
  EXPECT_TRUE(held["message"].is_null());
  ASSERT_EQ(held["step_times"].size(), sequence.steps.size());
  // The neighbours on both sides show the three states at once: done, started, pending. The held
  // step must therefore be neither the first nor the last of the sequence.
  EXPECT_EQ(held["step_times"][step - 1].value("state", ""), "done");
  EXPECT_EQ(held["step_times"][step].value("state", ""), "started");
  EXPECT_TRUE(held["step_times"][step]["ended"].is_null());
  EXPECT_EQ(held["step_times"][step + 1].value("state", ""), "pending");

  // The driver writes this after creating the release file and waiting for the installer, so it
  // also shows that asking for the status did not disturb the installation.
  EXPECT_EQ(result("install.code"), "0") << host_.InstallLog();
  const RunResult complete = host_.RunInstaller({"-status"});
  EXPECT_EQ(complete.status, 0) << complete.out << complete.err;
  const nlohmann::json done = nlohmann::json::parse(complete.out, nullptr, false);
  EXPECT_EQ(done.value("state", ""), "complete") << complete.out;
  // The default is true here because false is expected: a missing field must fail.
  EXPECT_FALSE(done.value("running", true));
  EXPECT_EQ(done.value("step_reached", 0), sequence.steps.size());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedInstallationTest, ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                           // The name becomes the last part of the test's name, so it must be
                           // unique among the rows and hold only letters, digits and underscores.
                           return info.param.name;
                         });

}  // namespace
}  // namespace zelvora::e2e
