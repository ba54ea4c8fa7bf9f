// "-resume" where there is nothing it may resume: nothing recorded, another
// profile's installation, a journal that is not root's own regular file. Each
// is refused with its fatal line and status 1, and changes nothing. And a
// journal whose last line was torn: the step of that line runs again.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/event_checks.h"
#include "support/node_snapshot.h"
#include "support/node_steps.h"
#include "support/stop_points.h"

namespace zelvora::e2e {
namespace {

using ::testing::Contains;
using ::testing::Not;

namespace fs = std::filesystem;

const install::Sequence& Kvm() { return install::kAlmaLinux8KvmSequence; }

// An installation of the compute node stopped early: the panel's account could
// not be added.
void StopEarly(SimHost& host) {
  host.ServePanelRelease();
  StubRule rule = RuleAtFirstCall(Kvm(), StepIndex(Kvm(), "AddLinuxUser"));
  rule.status = 1;
  rule.err = kRefusal;
  host.AddStubRule(rule);
  const RunResult stopped = host.RunInstaller(InstallArgs(Kvm()));
  ASSERT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  ASSERT_EQ(LastJournalLine(host), "start AddLinuxUser");
}

std::string Journal(const SimHost& host) { return host.Changed(kJournalPath); }

void NoChange(SimHost&) {}
void LinkToIt(SimHost& host) {
  fs::rename(Journal(host), Journal(host) + ".real");
  fs::create_symlink(std::string(kJournalPath) + ".real", Journal(host));
}
void PipeInstead(SimHost& host) {
  fs::rename(Journal(host), Journal(host) + ".real");
  ASSERT_EQ(::mkfifo(Journal(host).c_str(), 0600), 0);
}
void AnotherOwner(SimHost& host) { ASSERT_EQ(::chown(Journal(host).c_str(), 1000, 1000), 0); }
void SecondLink(SimHost& host) { fs::create_hard_link(Journal(host), Journal(host) + ".link"); }
// The state directory given to an account, which could then put an older journal back.
void DirectoryOfAnotherOwner(SimHost& host) {
  ASSERT_EQ(::chown(host.Changed("/var/lib/zelvora-installer").c_str(), 1000, 1000), 0);
}

constexpr std::string_view kNotRoots =
    "Cannot resume: /var/lib/zelvora-installer/journal is not a regular file owned by root";

struct Refusal {
  std::string name;
  bool stopped_before;      // an installation of the compute node stopped early
  void (*alter)(SimHost&);  // what then happened to its journal
  std::string profile;      // the profile asked to resume
  std::string fatal;
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

const Refusal kRefusals[] = {
    {"NothingRecorded", false, NoChange, "almalinux-8-sn-kvm",
     "Nothing to resume: no unfinished installation is recorded in "
     "/var/lib/zelvora-installer/journal"},
    {"AnotherProfile", true, NoChange, "almalinux-8-mn",
     "Cannot resume: the unfinished installation is of profile almalinux-8-sn-kvm, not "
     "almalinux-8-mn"},
    {"JournalIsALink", true, LinkToIt, "almalinux-8-sn-kvm", std::string(kNotRoots)},
    {"JournalIsAPipe", true, PipeInstead, "almalinux-8-sn-kvm", std::string(kNotRoots)},
    {"JournalOfAnotherAccount", true, AnotherOwner, "almalinux-8-sn-kvm", std::string(kNotRoots)},
    {"JournalWithASecondLink", true, SecondLink, "almalinux-8-sn-kvm", std::string(kNotRoots)},
    {"StateDirectoryOfAnotherAccount", true, DirectoryOfAnotherOwner, "almalinux-8-sn-kvm",
     "Cannot resume: /var/lib/zelvora-installer is owned by uid 1000, not root"},
};

class RefusedResumeTest : public E2eTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedResumeTest, SaysWhyAndChangesNothing) {
  const Refusal& r = GetParam();
  if (r.stopped_before) {
    StopEarly(host_);
    if (HasFatalFailure()) return;
    r.alter(host_);
    if (HasFatalFailure()) return;
  }
  const std::string before = HostState(host_);
  const std::size_t calls_before = host_.Calls().size();
  const RunResult run = host_.RunInstaller({"-resume", "--install-by-profile", r.profile});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(FatalMessage(host_.InstallLog()), r.fatal);
  EXPECT_EQ(HostState(host_), before);
  const std::vector<std::string> calls = host_.Calls();
  const std::vector<std::string> pre_checks = PreCheckCalls(SequenceFor(r.profile));
  for (std::size_t i = calls_before; i < calls.size(); ++i) {
    EXPECT_THAT(pre_checks, Contains(calls[i])) << "a step ran";
  }
}

INSTANTIATE_TEST_SUITE_P(Journals, RefusedResumeTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return info.param.name;
                         });

// A journal whose last line lacks its line feed (the machine stopped in the
// middle of writing it): that line counts for nothing, so the step it said was
// done runs again. The journal of another version of the installer is resumed,
// with a line that says so.
class TornJournalTest : public E2eTest {};

TEST_F(TornJournalTest, RunsTheStepOfATornLineAgain) {
  const install::Sequence& sequence = Kvm();
  const std::string reference = ReferenceSnapshot(sequence);
  ASSERT_FALSE(reference.empty());
  const std::size_t epel = StepIndex(sequence, "DnfEnableRepo epel");
  host_.ServePanelRelease();
  StubRule rule = RuleAtFirstCall(sequence, epel);
  rule.status = 1;
  rule.err = kRefusal;
  host_.AddStubRule(rule);
  ASSERT_EQ(host_.RunInstaller(InstallArgs(sequence)).status, 1);

  // "... done DnfEnableRepo powertools\nstart DnfEnableRepo epel\n" becomes
  // "... done DnfEnableRepo powertools", and the version another one, which
  // kept neither times nor failures.
  std::string journal = WithoutTimesAndFailures(host_.ReadChanged(kJournalPath));
  ASSERT_TRUE(journal.ends_with("done DnfEnableRepo powertools\nstart DnfEnableRepo epel\n"))
      << journal;
  journal.erase(journal.size() - std::string_view("\nstart DnfEnableRepo epel\n").size());
  const std::string version_line = "version " ZELVORA_E2E_VERSION "\n";
  ASSERT_NE(journal.find(version_line), std::string::npos) << journal;
  journal.replace(journal.find(version_line), version_line.size(), "version 0.0.1\n");
  {
    const std::string path = host_.Changed(kJournalPath);
    std::ofstream(path, std::ios::trunc) << journal;
  }

  const std::size_t calls_before = host_.Calls().size();
  const RunResult resumed = host_.RunInstaller(ResumeArgs(sequence));
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  ExpectResumedAt(sequence, epel - 1, resumed);
  EXPECT_THAT(TerminalLog(resumed.out),
              Contains("INFO The stopped installation was started by installer version 0.0.1; "
                       "this is version " ZELVORA_E2E_VERSION));
  const std::vector<std::string> calls = host_.Calls();
  EXPECT_THAT(
      std::vector<std::string>(calls.begin() + static_cast<long>(calls_before), calls.end()),
      Contains("dnf --assumeyes config-manager --enable powertools"));
  EXPECT_EQ(NodeSnapshot(host_, sequence, resumed.out), reference);
}

// A new installation that the pre-checks refuse (the management node's
// database server is in since the stopped one) says how to go on with the
// stopped one instead, naming the step that stopped it, as the failed run
// did, and leaves its journal alone.
class RefusedAfterAStopTest : public E2eTest {};

TEST_F(RefusedAfterAStopTest, PreChecksRefusingANewInstallationPointToTheStoppedOne) {
  const install::Sequence& sequence = install::kAlmaLinux8MnSequence;
  const std::size_t step = StepIndex(sequence, "DbConfigure");
  host_.SetOs(HostOsOf(sequence));
  host_.ServePanelRelease();
  StubRule rule = RuleAtFirstCall(sequence, step);
  rule.status = 1;
  rule.err = kRefusal;
  host_.AddStubRule(rule);
  ASSERT_EQ(host_.RunInstaller(InstallArgs(sequence)).status, 1);
  const std::string journal = host_.ReadChanged(kJournalPath);

  host_.SendEvents();
  const RunResult refused = host_.RunInstaller(WithEvents(InstallArgs(sequence)));
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  ExpectEventStream(host_, refused, journal);
  const nlohmann::json end = RunEndEvent(refused);
  EXPECT_EQ(end.value("outcome", ""), "refused");
  EXPECT_TRUE(end.value("resumable", false)) << "the stopped installation can go on";
  EXPECT_EQ(end.value("resume_command", ""), std::string(ZELVORA_INSTALLER_BINARY) + " -resume");
  EXPECT_EQ(Printed(refused.out),
            "Installation pre-checks were not passed:\n"
            "- In order to install Zelvora management node please remove RPM-package "
            "mariadb-server and restart the installation\n");
  EXPECT_EQ(LastLine(refused.err), ResumeHint(sequence, step));
  EXPECT_EQ(host_.ReadChanged(kJournalPath), journal);
}

}  // namespace
}  // namespace zelvora::e2e
