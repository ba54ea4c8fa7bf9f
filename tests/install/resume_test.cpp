// The journal of an installation's progress and the runner's use of it:
// resuming where a run stopped, groups run again as one, interruptions.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/output.h"
#include "install/journal.h"
#include "install/sequence_runner.h"
#include "install/sequences.h"
#include "logger/logger.h"
#include "proc/interrupt.h"
#include "proc/runner.h"
#include "support/recording_runner.h"
#include "support/temp_dir.h"

namespace zelvora::install {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs small tables of fake steps through RunSequence, reads back the journal this leaves, and
// hands the record to a second run to see which steps it repeats, skips or recovers. The steps,
// the report and the tests share function-local static lists and strings, which outlive a test, so
// the fixture empties them before each one. A typical test fails or cuts off a first run, clears
// those lists, then passes Read() through Options() into a new run. Other tests build records or
// journal files by hand, or send real signals to the process.
std::vector<std::string>& Ran() {
  static std::vector<std::string> ran;
  return ran;
}

// Steps that fail while their name is in Failing().
std::vector<std::string>& Failing() {
  // Kept outside the steps because a step function receives only the NodeState. A test can thus
  // refuse a step in one run and clear the list before the next, with the same constant table
  // serving both.
  static std::vector<std::string> failing;
  return failing;
}

// A step's name as a template argument.
template <std::size_t N>
struct Key {
  // Not explicit, so a plain literal can stand as the template argument. N is deduced with the
  // terminating null: "DbConfigure" gives N = 12, all 12 characters are copied, and View() returns
  // the 11 before the null.
  constexpr Key(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT
  constexpr std::string_view View() const { return {chars, N - 1}; }
  // Public because a class can be the type of a template parameter only if its members are public.
  char chars[N]{};
};

// Each name yields a function of its own, so a table row needs no more than a plain function to
// carry its step's identity.
template <Key Id>
Status Step(NodeState& state) {
  const std::string name(Id.View());
  // Noted before the check for failure, so a step that refuses still counts as one that ran.
  Ran().push_back(name);
  for (const std::string& f : Failing()) {
    if (f == name) return Fail("refused");
  }
  // The one value these steps keep, and the one the report prints. A resumed run that skips this
  // step as done has to get it back through Recover.
  if (Id.View() == "PrepareAuthData") state.auth.auth_id = "made";
  return {};
}

// Sets a different text from the step's own "made", so that the report shows whether the value
// came from the step or from its recovery.
Status Recover(NodeState& state) {
  Ran().emplace_back("recovered");
  state.auth.auth_id = "found again";
  return {};
}

// The journal's text without its "at" lines, which date the line after them.
std::string WithoutTimes(const std::string& text) {
  std::string kept;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The newline belongs to the line, and a last line without one runs to the end of the text.
    // With "at 1\ndone A\n" the first line ends at 5 and is dropped, the second is kept, and at
    // reaches 12, which ends the loop.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (!line.starts_with("at ")) kept += line;
    at = end;
  }
  return kept;
}

// The identifier the report function last saw. It stays empty when a run ends before its report.
std::string& Reported() {
  static std::string reported;
  return reported;
}

// Two steps on their own, a group of three, and a step that keeps a value.
constexpr SequenceStep kSteps[] = {
    {"CreateDirectories", Step<"CreateDirectories">, "Failed A"},
    {"DisableSelinux", Step<"DisableSelinux">, "Failed B"},
    {"DbInstallEngine", Step<"DbInstallEngine">, "Failed C"},
    {"DbConfigure", Step<"DbConfigure">, "Failed D", "DbInstallEngine"},
    {"DbApplyInitialSchema", Step<"DbApplyInitialSchema">, "Failed E", "DbInstallEngine"},
    {"PrepareAuthData", Step<"PrepareAuthData">, "Failed F", "PrepareAuthData", Recover},
};
// The pre-checks return an empty list, so nothing is refused and the run goes straight to the
// steps. The report notes the identifier as well as returning its text, which lets tests check it
// without capturing standard output.
constexpr Sequence kSequence = {
    "InstallOnTest", [](proc::Runner&, const ResumedChanges&) { return ErrorList{}; }, kSteps,
    [](const NodeState& state) {
      Reported() = state.auth.auth_id;
      return "Report of " + state.auth.auth_id + "\n";
    }};

class ResumeTest : public ::testing::Test {
 protected:
  // The interrupt state belongs to the process like the lists do. A signal left noted by one test
  // would otherwise be seen by the next test's run.
  void SetUp() override {
    Ran().clear();
    Failing().clear();
    Reported().clear();
    proc::interrupt_internal::Reset();
  }

  // Without a record the run is a new installation; with one it goes on from that record. The
  // journal path is taken at the moment of the call, so a test that points journal_ elsewhere must
  // do so first.
  RunOptions Options(std::optional<JournalRecord> resumed = std::nullopt) {
    return {.journal_path = journal_,
            .version = "1.2.3",
            .profile = "test-profile",
            .report_path = "",
            .synced_file_systems = {},
            .resumed = std::move(resumed),
            .stopped_at = std::nullopt};
  }
  // Reading has two ways to give no record: an error, or success with an empty optional when there
  // is no journal. Both fail the test here but return an empty record, so that nothing absent is
  // dereferenced.
  JournalRecord Read() {
    auto read = ReadJournal(journal_);
    EXPECT_TRUE(read && read->has_value()) << (read ? "none" : read.error().message());
    return read && read->has_value() ? **read : JournalRecord{};
  }
  std::string Log() { return testing::ReadFile(logger::Get().log.FilePath()); }

  // Must stay declared before journal_, whose initial value is built from it.
  testing::TempDir dir_;
  // The fixture does not create "state": the run has to make that directory itself, and the first
  // test checks the mode it gets.
  std::string journal_ = dir_.Join("state/journal");
  testing::RecordingRunner runner_;
};

TEST_F(ResumeTest, JournalRecordsEachStepAndTheEnd) {
  RunOptions options = Options();
  ASSERT_TRUE(RunSequence(kSequence, runner_, options));
  EXPECT_FALSE(options.stopped_at);
  const std::string text = WithoutTimes(testing::ReadFile(journal_));
  // The start time differs from run to run, so only the first two digits of its year are compared.
  EXPECT_THAT(text, ::testing::StartsWith("zelvora-installer journal 1\nversion 1.2.3\n"
                                          "profile test-profile\nstarted 20"));
  EXPECT_THAT(text, ::testing::EndsWith("start CreateDirectories\ndone CreateDirectories\n"
                                        "start DisableSelinux\ndone DisableSelinux\n"
                                        "start DbInstallEngine\ndone DbInstallEngine\n"
                                        "start DbConfigure\ndone DbConfigure\n"
                                        "start DbApplyInitialSchema\ndone DbApplyInitialSchema\n"
                                        "start PrepareAuthData\ndone PrepareAuthData\ncomplete\n"));
  struct stat st {};
  ASSERT_EQ(::stat(journal_.c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so the
  // comparison is with the exact mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir_.Join("state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(Read().complete);
}

// What fn writes to standard output.
std::string CaptureStdout(const std::function<void()>& fn) {
  testing::TempDir dir;
  const std::string path = dir.Join("stdout");
  // Redirects descriptor 1 itself, so output is caught whichever library writes it, provided it
  // has been flushed by the time fn returns. The duplicate keeps the real standard output open
  // until it is put back.
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  // A fatal assertion inside a lambda leaves only that lambda, so the descriptor is still restored
  // afterwards.
  fn();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return testing::ReadFile(path);
}

TEST_F(ResumeTest, ReportIsKeptInAFileOfItsOwnerAloneThenPrintedLast) {
  RunOptions options = Options();
  options.report_path = dir_.Join("report");
  // The last installation's report, longer than this one's.
  dir_.WriteFile("report", "Report of an earlier installation on this host\n");
  // Starts from a wider mode than the one expected at the end, so the test shows that an existing
  // file's mode is tightened and not just kept.
  ASSERT_EQ(::chmod(options.report_path.c_str(), 0644), 0);
  const std::string printed =
      CaptureStdout([&] { ASSERT_TRUE(RunSequence(kSequence, runner_, options)); });
  EXPECT_THAT(printed, ::testing::EndsWith("Report of made\n"));
  // The new report is 15 bytes and the old one 47. Writing over the old text without cutting it
  // would leave 32 bytes behind, which the exact comparison would show.
  EXPECT_EQ(testing::ReadFile(options.report_path), "Report of made\n");
  struct stat st {};
  ASSERT_EQ(::stat(options.report_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_THAT(Log(), HasSubstr("The completion report is also in " + options.report_path +
                               ", readable by root only"));
  // The report carries the identifier, so the log may name the file but must not repeat its text.
  EXPECT_THAT(Log(), Not(HasSubstr("Report of")));
}

TEST_F(ResumeTest, ResumedRunSkipsWhatIsDoneAndGoesOnFromTheStoppedStep) {
  Failing() = {"DisableSelinux"};
  RunOptions first = Options();
  const Status failed = RunSequence(kSequence, runner_, first);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Failed B: refused");
  // The index counts from 0 while the hint counts from 1, so index 1 is printed as step 2 of 6.
  ASSERT_EQ(first.stopped_at, 1u);
  EXPECT_EQ(StoppedHint(kSteps, *first.stopped_at),
            "Installation stopped at step 2 of 6 (DisableSelinux); once the cause is mended, "
            "\"zelvora-installer -resume\" continues from there\n");

  Failing().clear();
  Ran().clear();
  const JournalRecord record = Read();
  // A failed step leaves its "start" line without a "done" line, and that is what marks the place
  // to go on from.
  EXPECT_TRUE(record.Started("DisableSelinux"));
  EXPECT_FALSE(record.Done("DisableSelinux"));
  RunOptions resumed = Options(record);
  ASSERT_TRUE(RunSequence(kSequence, runner_, resumed));
  EXPECT_THAT(Ran(), ElementsAre("DisableSelinux", "DbInstallEngine", "DbConfigure",
                                 "DbApplyInitialSchema", "PrepareAuthData"));
  EXPECT_THAT(Log(), HasSubstr("Skipping CreateDirectories: done before the installation stopped"));
  EXPECT_THAT(Log(), HasSubstr("Resuming the installation of profile test-profile started at 20"));
  // PrepareAuthData ran in this very run, so its own value reaches the report and Recover is not
  // called.
  EXPECT_EQ(Reported(), "made");
  EXPECT_TRUE(Read().complete);
}

TEST_F(ResumeTest, StopInsideAGroupRunsTheGroupAgainFromItsFirstStep) {
  Failing() = {"DbApplyInitialSchema"};
  RunOptions first = Options();
  ASSERT_FALSE(RunSequence(kSequence, runner_, first));
  // The run stopped at index 4, but that row's group begins with DbInstallEngine at index 2. The
  // resume point is therefore 2, although the rows at 2 and 3 are recorded as done.
  EXPECT_EQ(first.stopped_at, 4u);
  const JournalRecord record = Read();
  EXPECT_EQ(ResumePoint(kSteps, record), 2u);

  Failing().clear();
  Ran().clear();
  RunOptions resumed = Options(record);
  ASSERT_TRUE(RunSequence(kSequence, runner_, resumed));
  EXPECT_THAT(Ran(), ElementsAre("DbInstallEngine", "DbConfigure", "DbApplyInitialSchema",
                                 "PrepareAuthData"));
  EXPECT_THAT(Log(), HasSubstr("Restarting from DbInstallEngine: the steps from it to "
                               "DbApplyInitialSchema run again as one"));
}

TEST_F(ResumeTest, EveryStepDoneButNotReportedGetsKeptValuesBackForTheReport) {
  RunOptions first = Options();
  ASSERT_TRUE(RunSequence(kSequence, runner_, first));
  // As if killed between the last step and the report: the last line goes.
  std::string text = testing::ReadFile(journal_);
  // Cuts the 9 bytes of "complete\n", leaving a journal in which each step is done but the
  // installation is not.
  text.resize(text.size() - std::string("complete\n").size());
  testing::TempDir other;
  // The shortened journal goes to a new file, and journal_ is pointed at it before Read() and
  // Options() use it.
  journal_ = other.WriteFile("journal", text);
  Ran().clear();
  RunOptions resumed = Options(Read());
  // A different installer version does not stop the resumption; it is only mentioned in the log.
  resumed.version = "1.3.0";
  ASSERT_TRUE(RunSequence(kSequence, runner_, resumed));
  // No step runs again. Only the recovery of PrepareAuthData is called, because the report needs
  // the identifier that step had kept.
  EXPECT_THAT(Ran(), ElementsAre("recovered"));
  EXPECT_EQ(Reported(), "found again");
  EXPECT_THAT(Log(), HasSubstr("The stopped installation was started by installer version 1.2.3; "
                               "this is version 1.3.0"));
}

TEST_F(ResumeTest, TornLastLineIsIgnoredAndCutBeforeTheJournalGoesOn) {
  testing::TempDir other;
  journal_ = other.WriteFile("journal",
                             "zelvora-installer journal 1\nversion 1.2.3\nprofile test-profile\n"
                             "started 2026-12-15T10:00:00Z\nstart CreateDirectories\n"
                             "done CreateDirectories\nstart DisableSelinux\ndone Disa");
  ::chmod(journal_.c_str(), 0600);
  const JournalRecord record = Read();
  // The torn "done Disa" has no newline and is not taken as a done line, so DisableSelinux counts
  // as started only and runs again.
  EXPECT_TRUE(record.Started("DisableSelinux"));
  EXPECT_FALSE(record.Done("DisableSelinux"));
  RunOptions resumed = Options(record);
  ASSERT_TRUE(RunSequence(kSequence, runner_, resumed));
  EXPECT_EQ(Ran().front(), "DisableSelinux");
  // The first "start" is from the stopped run and the second from the resumed one. They stand on
  // adjacent lines only if the torn piece was removed before anything was appended.
  EXPECT_THAT(WithoutTimes(testing::ReadFile(journal_)),
              HasSubstr("start DisableSelinux\nstart DisableSelinux\ndone DisableSelinux\n"));
}

TEST_F(ResumeTest, JournalsThatAreNotTheInstallersOwnAreRefused) {
  testing::TempDir other;
  // Has a correct first line, so the links to it are refused for what they are and not for their
  // content.
  const std::string valid = other.WriteFile("valid", "zelvora-installer journal 1\n");
  struct Case {
    std::string name;
    std::string path;
  };
  const std::string link = other.Join("link");
  ASSERT_EQ(::symlink(valid.c_str(), link.c_str()), 0);
  // Opening a pipe that has no writer for reading normally blocks, so a reader that opened it that
  // way would hang here instead of returning an error.
  const std::string pipe = other.Join("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The path is a regular file with valid content; only its link count of 2 sets it apart.
  const std::string linked = other.Join("linked");
  ASSERT_EQ(::link(valid.c_str(), linked.c_str()), 0);
  const std::string foreign = other.WriteFile("foreign", "something else\n");
  std::vector<Case> cases = {{"symbolic link", link},
                             {"named pipe", pipe},
                             {"second hard link", linked},
                             {"not a journal", foreign}};
  // Giving a file to another account needs root, so this case is added only when the tests run as
  // root.
  if (::geteuid() == 0) {
    const std::string owned = other.WriteFile("owned", "zelvora-installer journal 1\n");
    ASSERT_EQ(::chown(owned.c_str(), 65534, 65534), 0);
    cases.push_back({"owned by another account", owned});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = ReadJournal(c.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.path + " is not a regular file owned by root");
  }
  // A journal that does not exist is no error: the read succeeds with an empty optional, which
  // keeps "nothing to resume" apart from a refusal.
  const auto none = ReadJournal(other.Join("absent"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// The journal's directory is root's alone: one another account owns, or could
// write to, could hold an older journal put back, and is refused; a link is
// not followed.
TEST_F(ResumeTest, JournalDirectoriesThatAreNotRootsAloneAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  testing::TempDir root;
  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> make;
    std::string read_refusal;   // "" for a journal read
    std::string begin_refusal;  // "" for a journal begun, the directory made 0700
  };
  // The refusals in the table are endings only. The loop puts the directory's path in front, since
  // that is not known until the case runs.
  const std::string owned = " is owned by uid 65534, not root";
  const Case cases[] = {
      {"another account's",
       [](const std::string& dir) {
         ::mkdir(dir.c_str(), 0700);
         ::chown(dir.c_str(), 65534, 65534);
       },
       owned, owned},
      {"a link to root's own",
       [&](const std::string& dir) {
         ::mkdir(root.Join("real").c_str(), 0700);
         ::symlink(root.Join("real").c_str(), dir.c_str());
       },
       " is a symbolic link, not a directory", " is a symbolic link, not a directory"},
      {"root's, writable by others",
       [](const std::string& dir) {
         ::mkdir(dir.c_str(), 0700);
         ::chmod(dir.c_str(), 0777);
       },
       " is writable by group or others (mode 0777)", ""},
      {"root's alone", [](const std::string& dir) { ::mkdir(dir.c_str(), 0700); }, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = root.Join(c.name);
    c.make(dir);
    const std::string journal = dir + "/journal";
    // Reading comes before beginning because Begin may change the directory: it sets the one with
    // mode 0777 to 0700, after which the refusal expected from the read would no longer come.
    const auto read = ReadJournal(journal);
    EXPECT_EQ(read ? "" : read.error().message(),
              c.read_refusal.empty() ? "" : dir + c.read_refusal);
    auto begun = Journal::Begin(journal, "1.2.3", "test-profile", "now");
    EXPECT_EQ(begun ? "" : begun.error().message(),
              c.begin_refusal.empty() ? "" : dir + c.begin_refusal);
    if (begun) {
      struct stat st {};
      ASSERT_EQ(::stat(dir.c_str(), &st), 0);
      // Holds for both accepted directories: the one already at 0700 keeps its mode, and the one
      // at 0777 has been narrowed.
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    } else {
      // The check follows a symbolic link in the path, so for the link case it also shows that
      // nothing was written in the directory the link leads to.
      EXPECT_FALSE(std::filesystem::exists(journal)) << "nothing is written there";
    }
  }
}

TEST_F(ResumeTest, PreChecksLetPassWhatTheResumedInstallationStarted) {
  struct Case {
    const char* what;
    const Sequence& sequence;
    std::set<std::string, std::less<>> started;
    ResumedChanges expected;
  };
  const Case cases[] = {
      {"nothing started", kAlmaLinux8MnSequence, {}, {}},
      {"the management node's engine and panel",
       kAlmaLinux8MnSequence,
       {"DbInstallEngine", "InstallMNSoftware"},
       {.panel_installed = true, .db_engine_installed = true}},
      {"only the engine",
       kCentOsStream8MnSequence,
       {"DbInstallEngine"},
       {.db_engine_installed = true}},
      {"a compute node's panel",
       kAlmaLinux8KvmSequence,
       {"InstallSlaveSoftware"},
       {.panel_installed = true}},
      {"steps before them", kAlmaLinux8MnSequence, {"CreateDirectories", "DbConfigure"}, {}},
      // Only the resumed profile's own steps count.
      {"another profile's step", kAlmaLinux8KvmSequence, {"DbInstallEngine"}, {}},
  };
  for (const Case& c : cases) {
    JournalRecord record;
    // Only started steps are filled in, none as done: a step that stopped halfway may already have
    // changed the host, so starting is enough to count.
    record.started_steps = c.started;
    const ResumedChanges changes = ChangesOf(c.sequence.steps, record);
    EXPECT_EQ(changes.panel_installed, c.expected.panel_installed) << c.what;
    EXPECT_EQ(changes.db_engine_installed, c.expected.db_engine_installed) << c.what;
  }
}

// Sends SIGTERM to the installer itself, as an operator's kill would.
template <Key Id>
Status Killed(NodeState& state) {
  ::kill(::getpid(), SIGTERM);
  // The step still does its work and succeeds after the signal, so the stop that follows comes
  // from the runner and not from a failing step.
  return Step<Id>(state);
}

TEST_F(ResumeTest, SignalDuringAStepStopsTheRunAfterIt) {
  const SequenceStep steps[] = {
      {"CreateDirectories", Step<"CreateDirectories">, "Failed A"},
      {"DisableSelinux", Killed<"DisableSelinux">, "Failed B"},
      {"AddLinuxUser", Step<"AddLinuxUser">, "Failed C"},
  };
  // Borrows the pre-checks and the report of kSequence, so only the steps differ.
  const Sequence sequence = {"InstallOnTest", kSequence.pre_checks, steps, kSequence.report};
  RunOptions options = Options();
  const Status done = RunSequence(sequence, runner_, options);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Is(ErrorKind::kInterrupted));
  EXPECT_EQ(done.error().message(), "Installation interrupted by SIGTERM during DisableSelinux");
  EXPECT_EQ(proc::InterruptSignal(), SIGTERM);
  EXPECT_THAT(Ran(), ElementsAre("CreateDirectories", "DisableSelinux"));
  // The signal came during index 1, and that is the step reported as stopped, even though the
  // journal has it as done.
  EXPECT_EQ(options.stopped_at, 1u);
  EXPECT_TRUE(Read().Done("DisableSelinux")) << "the step itself ended well";
  proc::interrupt_internal::Reset();
}

// What the host program of the step below ended with.
std::string& ProgramOutcome() {
  static std::string outcome;
  return outcome;
}

// Runs a program that sends SIGINT to the installer and then waits.
Status RunsAProgramThatIsInterrupted(NodeState& state) {
  // The program signals only the installer's process, never itself. If it then dies of an
  // interrupt, the installer must have passed the signal on.
  const std::string parent = std::to_string(::getpid());
  const proc::RunResult result =
      state.runner.Run({.program = "/usr/bin/python3",
                        .args = {"-c", "import os, signal, time\nos.kill(" + parent +
                                           ", signal.SIGINT)\ntime.sleep(60)\n"}});
  // Left to finish its sleep of 60 seconds, the program would give "ok", so a signal that was not
  // passed on shows up as a wrong outcome.
  ProgramOutcome() = result.output ? "ok" : result.output.error().message();
  return result.output ? Status{} : Fail(result.output.error());
}

TEST_F(ResumeTest, SignalGoesToTheRunningHostProgram) {
  const SequenceStep steps[] = {
      {"DisableSelinux", RunsAProgramThatIsInterrupted, "Failed B"},
      {"AddLinuxUser", Step<"AddLinuxUser">, "Failed C"},
  };
  const Sequence sequence = {"InstallOnTest", kSequence.pre_checks, steps, kSequence.report};
  // A real process is needed here to receive the signal, so the recording runner will not do.
  proc::HostRunner host;
  RunOptions options = Options();
  const Status done = RunSequence(sequence, host, options);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Installation interrupted by SIGINT during DisableSelinux");
  EXPECT_THAT(ProgramOutcome(), HasSubstr("signal: interrupt"));
  // The first step does not add itself to the list, so an empty list means that AddLinuxUser was
  // not reached.
  EXPECT_THAT(Ran(), ElementsAre());
  // Here the interrupted program made the step itself fail, so unlike a step that ends well after
  // a signal it gets no "done" line.
  EXPECT_FALSE(Read().Done("DisableSelinux"));
  proc::interrupt_internal::Reset();
}

TEST_F(ResumeTest, NoHostProgramStartsOnceTheInstallationIsBeingStopped) {
  proc::HostRunner host;
  // Must exist before the signal is sent: without a handler, SIGINT would by default end the test
  // process.
  const proc::InterruptGuard guard;
  ::kill(::getpid(), SIGINT);
  // The program would succeed if it were started, so an error can only come from the refusal to
  // start it.
  const proc::RunResult run = host.Run({.program = "/bin/true"});
  ASSERT_FALSE(run.output);
  EXPECT_THAT(run.output.error().message(),
              HasSubstr("/bin/true not started: the installation is being stopped by SIGINT"));
  proc::interrupt_internal::Reset();
}

TEST_F(ResumeTest, StoppedStepIsTheFirstUnfinishedOneEvenInsideAGroup) {
  JournalRecord record;
  record.done_steps = {"CreateDirectories", "DisableSelinux", "DbInstallEngine"};
  // DbConfigure at index 3 is the first row not done, but its group begins at index 2. The two
  // functions answer different questions: where the run stopped, and where it must begin again.
  EXPECT_EQ(StoppedStep(kSteps, record), 3u);
  EXPECT_EQ(ResumePoint(kSteps, record), 2u);
  record.done_steps.insert({"DbConfigure", "DbApplyInitialSchema", "PrepareAuthData"});
  EXPECT_EQ(StoppedStep(kSteps, record), std::nullopt);
  // With nothing left to do the resume point is 6, one past the last row, so it must not be used
  // as an index unchecked.
  EXPECT_EQ(ResumePoint(kSteps, record), 6u);
}

TEST_F(ResumeTest, JournalDatesEachStartAndDoneLine) {
  RunOptions options = Options();
  ASSERT_TRUE(RunSequence(kSequence, runner_, options));
  const std::string text = testing::ReadFile(journal_);
  // Each "start" and "done" line has its "at" line just before it.
  std::vector<std::string> lines;
  // Counts on the journal ending in a newline: after the last line, at equals the size of the text
  // and the loop ends.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("start ") && !lines[i].starts_with("done ")) continue;
    SCOPED_TRACE(lines[i]);
    // The index is unsigned, so this must hold before the line at i - 1 is looked at.
    ASSERT_GT(i, 0u);
    ASSERT_TRUE(lines[i - 1].starts_with("at "));
    // Skips the three characters of "at " to leave the time alone.
    EXPECT_TRUE(ParseJournalTime(lines[i - 1].substr(3))) << lines[i - 1];
  }
  const JournalRecord record = Read();
  for (const SequenceStep& step : kSteps) {
    SCOPED_TRACE(step.name);
    const auto times = record.step_times.find(step.name);
    // Fatal, because the iterator is dereferenced next.
    ASSERT_NE(times, record.step_times.end());
    EXPECT_TRUE(StepDuration(times->second)) << times->second.started << " " << times->second.ended;
  }
  EXPECT_EQ(record.failure, "");
}

TEST_F(ResumeTest, JournalWithoutTimesIsResumedAndTheStepsRunNowAreDated) {
  testing::TempDir other;
  // The journal has no "at" lines at all, yet its steps still count as started and done; only
  // their durations are unknown.
  journal_ = other.WriteFile("journal",
                             "zelvora-installer journal 1\nversion 1.2.3\nprofile test-profile\n"
                             "started 2026-12-15T10:00:00Z\nstart CreateDirectories\n"
                             "done CreateDirectories\nstart DisableSelinux\n");
  ::chmod(journal_.c_str(), 0600);
  const JournalRecord before = Read();
  EXPECT_TRUE(before.Done("CreateDirectories"));
  EXPECT_TRUE(before.Started("DisableSelinux"));
  EXPECT_EQ(before.last_started, "DisableSelinux");
  EXPECT_FALSE(StepDuration(before.step_times.at("CreateDirectories")));
  RunOptions resumed = Options(before);
  ASSERT_TRUE(RunSequence(kSequence, runner_, resumed));
  EXPECT_EQ(Ran().front(), "DisableSelinux");
  const JournalRecord after = Read();
  EXPECT_TRUE(after.complete);
  EXPECT_FALSE(StepDuration(after.step_times.at("CreateDirectories")))
      << "nothing is made up for a step of the earlier installer";
  // This step has an undated "start" from the stopped run and a dated one from the resumed run,
  // and the later one gives it a duration.
  EXPECT_TRUE(StepDuration(after.step_times.at("DisableSelinux")));
  EXPECT_TRUE(StepDuration(after.step_times.at("PrepareAuthData")));
}

template <Key Id>
Status FailsOnTwoLines(NodeState&) {
  // Holds one backslash and one newline, the two characters that have to be escaped for a message
  // to fit on a single journal line and be read back unchanged.
  return Fail("first \\ line\nsecond line");
}

TEST_F(ResumeTest, FailureMessageIsKeptUntilTheStepStartsAgain) {
  const SequenceStep steps[] = {
      {"CreateDirectories", Step<"CreateDirectories">, "Failed A"},
      {"DisableSelinux", FailsOnTwoLines<"DisableSelinux">, "Failed B"},
  };
  const Sequence failing = {"InstallOnTest", kSequence.pre_checks, steps, kSequence.report};
  RunOptions options = Options();
  ASSERT_FALSE(RunSequence(failing, runner_, options));
  const std::string text = testing::ReadFile(journal_);
  EXPECT_THAT(text, Not(HasSubstr("done DisableSelinux")));
  // In the file the backslash is doubled and the newline is written as a backslash and an "n". The
  // real newline in front shows that "failed" begins a line of its own.
  EXPECT_THAT(text, HasSubstr("\nfailed Failed B: first \\\\ line\\nsecond line\n"));
  JournalRecord record = Read();
  // Reading undoes the escapes, so the message comes back exactly as the run reported it, with the
  // step's own words in front.
  EXPECT_EQ(record.failure, "Failed B: first \\ line\nsecond line");
  EXPECT_FALSE(record.Done("DisableSelinux"));

  // The names are the same as in the failing table, since the record finds its steps by name.
  const SequenceStep mended[] = {
      {"CreateDirectories", Step<"CreateDirectories">, "Failed A"},
      {"DisableSelinux", Step<"DisableSelinux">, "Failed B"},
  };
  const Sequence again = {"InstallOnTest", kSequence.pre_checks, mended, kSequence.report};
  RunOptions resumed = Options(std::move(record));
  ASSERT_TRUE(RunSequence(again, runner_, resumed));
  EXPECT_EQ(Read().failure, "");
}

TEST(InterruptGuardDeathTest, HangUpEndsNothingAndMarksTheTerminalGone) {
  // The block runs in a child process. While the guard lives, the hang-up must be noted without
  // counting as an interrupt, or the child exits with 1. After the guard is gone, the second
  // hang-up must kill it. The sleep and exit(0) are reached only if it did not, and that exit
  // fails the expectation.
  EXPECT_EXIT(
      {
        {
          const proc::InterruptGuard guard;
          ::kill(::getpid(), SIGHUP);
          if (!TerminalGone() || proc::InterruptSignal() != 0) std::exit(1);
        }
        // Outside the steps, a hang-up does what it did before.
        ::kill(::getpid(), SIGHUP);
        ::sleep(5);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

TEST(InterruptGuardDeathTest, SecondSignalEndsTheProcessAtOnce) {
  // The first signal is only noted by the guard. The second must end the child by SIGTERM itself,
  // so a normal exit with any code would not satisfy the expectation.
  EXPECT_EXIT(
      {
        const proc::InterruptGuard guard;
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGTERM);
        ::sleep(5);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace zelvora::install
