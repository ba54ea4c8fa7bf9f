// SIGINT or SIGTERM while the installer works without a host program: during a
// download served slowly, the extraction of a large archive, and a statement the
// database server holds. The work stops at once; the run ends as for an
// interrupted host program (the fatal line naming the step, the hint, 128 + the
// signal's number) and "-resume" completes the node. The time from the signal to
// the run's end is printed; it is only bounded well below the slow work's own.
#include <gmock/gmock.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/node_snapshot.h"
#include "support/panel_release.h"
#include "support/stop_points.h"

namespace zelvora::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const ReleaseFile& kKvmInstall = kPanelReleaseFiles[1];
// Padding that makes the slave install archive's extraction last seconds.
constexpr int kPadding = 40000;

struct LongWork {
  std::string name;
  const install::Sequence* sequence;
  std::string_view step;
  int signal;
  std::string signal_name;
  // Makes the work slow and sends the signal in its middle.
  void (*arrange)(SimHost& host);
  // The signal's way to the end of the run stays below this: the slow work would
  // have taken longer.
  std::chrono::seconds bound;
  // Whether the release is the one of the reference node.
  bool reference_release = true;
  friend void PrintTo(const LongWork& w, std::ostream* os) { *os << w.name; }
};

const LongWork kLongWork[] = {
    // One byte every tenth of a second: the archive's hundreds of bytes take a minute.
    {"SigintDuringADownload", &install::kAlmaLinux8KvmSequence, "InstallSlaveSoftware", SIGINT,
     "SIGINT",
     [](SimHost& host) {
       host.ServePanelRelease();
       host.DripRequest(kFilesServerPort, kKvmInstall.url_path, 1, SIGINT);
     },
     std::chrono::seconds(20)},
    {"SigtermDuringAnExtraction", &install::kAlmaLinux8KvmSequence, "InstallSlaveSoftware", SIGTERM,
     "SIGTERM",
     [](SimHost& host) {
       host.ServePanelRelease({.padding = {{std::string(kKvmInstall.name), kPadding}}});
       host.SignalAfterRequest(kFilesServerPort, kKvmInstall.url_path, PaddingPath(kKvmInstall, 0),
                               SIGTERM);
     },
     std::chrono::seconds(20), false},
    // The server never answers: only its read limit of two minutes would end the wait.
    {"SigintDuringAStatement", &install::kAlmaLinux8MnSequence, "DbApplyInitialSchema", SIGINT,
     "SIGINT",
     [](SimHost& host) {
       host.ServePanelRelease();
       host.StallStatement("CREATE TABLE IF NOT EXISTS nodes ", SIGINT);
     },
     std::chrono::seconds(60)},
};

class LongWorkInterruptedTest : public E2eTest, public ::testing::WithParamInterface<LongWork> {};

TEST_P(LongWorkInterruptedTest, StopsAtOnceAndResumes) {
  const LongWork& c = GetParam();
  const install::Sequence& sequence = *c.sequence;
  const std::size_t step = StepIndex(sequence, c.step);
  const std::string step_name(c.step);
  const std::string reference = c.reference_release ? ReferenceSnapshot(sequence) : "";
  ASSERT_TRUE(!c.reference_release || !reference.empty());

  c.arrange(host_);
  const RunResult stopped = host_.RunInstaller(InstallArgs(sequence));
  const steady_clock::time_point ended = steady_clock::now();
  EXPECT_EQ(stopped.status, 128 + c.signal) << stopped.out << stopped.err;
  const std::vector<steady_clock::time_point> sent = host_.SignalsSent();
  ASSERT_EQ(sent.size(), 1u);
  const auto took = std::chrono::duration_cast<milliseconds>(ended - sent[0]);
  std::cout << "[ measured ] " << c.name << ": signal to the end of the run " << took.count()
            << " ms\n";
  RecordProperty("signal_to_end_ms", std::to_string(took.count()));
  EXPECT_LT(took, c.bound);
  EXPECT_EQ(FatalMessage(host_.InstallLog()),
            "Installation interrupted by " + c.signal_name + " during " + step_name);
  EXPECT_EQ(LastLine(stopped.err), ResumeHint(sequence, step));
  EXPECT_EQ(LastJournalLine(host_), "start " + step_name);

  // The resumed run meets no slow work.
  std::ofstream(host_.dir() + "/state/http-faults.json") << "{}";
  std::filesystem::remove(host_.dir() + "/state/tap.json");
  const RunResult resumed = host_.RunInstaller(ResumeArgs(sequence));
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  ExpectResumedAt(sequence, step, resumed);
  if (c.reference_release) {
    EXPECT_EQ(NodeSnapshot(host_, sequence, resumed.out), reference);
  } else {
    EXPECT_EQ(StatOf(host_.Changed(PaddingPath(kKvmInstall, kPadding - 1))).type, "file");
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, LongWorkInterruptedTest, ::testing::ValuesIn(kLongWork),
                         [](const ::testing::TestParamInfo<LongWork>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace zelvora::e2e
