// Power cuts during the AlmaLinux 8 compute and management nodes'
// installations, with LazyFS under the directories the installer writes itself
// (support/power_cut.h): after each file a step puts in place, and after each
// step's "done" line, the power goes (LazyFS drops every byte not synced, the
// installer goes down with it), and "-resume" goes on, to be cut at the next
// point in its turn. The last resumption completes the node, which must be the
// one an uninterrupted installation makes: nothing that a step recorded as done
// may have been lost. Shards of consecutive steps, one case each.
#include <gmock/gmock.h>
#include <unistd.h>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/node_snapshot.h"
#include "support/node_steps.h"
#include "support/power_cut.h"
#include "support/stop_points.h"

namespace zelvora::e2e {
namespace {

// A power-cut case needs FUSE for LazyFS; a machine without /dev/fuse skips it,
// saying so, as a machine that cannot run the simulated host skips every case.
class PowerCutCase : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped()) return;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      GTEST_SKIP() << "power-cut case skipped: /dev/fuse is not available for LazyFS";
    }
  }
};

// Shards per table.
constexpr std::size_t kShards = 3;

struct Shard {
  std::string name;
  const install::Sequence* sequence;
  std::size_t first, end;  // steps
  friend void PrintTo(const Shard& s, std::ostream* os) { *os << s.name; }
};

std::vector<Shard> Shards() {
  std::vector<Shard> shards;
  for (const install::Sequence* sequence :
       {&install::kAlmaLinux8KvmSequence, &install::kAlmaLinux8MnSequence}) {
    const std::size_t steps = sequence->steps.size();
    for (std::size_t i = 0; i < kShards; ++i) {
      shards.push_back({std::string(sequence->name) + "_" + std::to_string(i + 1), sequence,
                        steps * i / kShards, steps * (i + 1) / kShards});
    }
  }
  return shards;
}

std::string Describe(const install::Sequence& sequence, const PowerCut& cut) {
  const std::string step = cut.step < sequence.steps.size()
                               ? std::string(sequence.steps[cut.step].name)
                               : "the completion";
  return cut.file.empty() ? "after " + step + " was done" : "after " + cut.file + " in " + step;
}

class PowerCutTest : public PowerCutCase, public ::testing::WithParamInterface<Shard> {};

TEST_P(PowerCutTest, EachCutResumesAndTheLastResumptionCompletesTheNode) {
  const Shard& shard = GetParam();
  const install::Sequence& sequence = *shard.sequence;
  const std::string reference = ReferenceSnapshot(sequence);
  ASSERT_FALSE(reference.empty());
  const std::vector<std::vector<std::string>> files = FilesWrittenBySteps(sequence);
  ASSERT_EQ(files.size(), sequence.steps.size() + 1);
  std::vector<PowerCut> cuts;
  for (std::size_t step = shard.first; step < shard.end; ++step) {
    for (const std::string& file : files[step]) cuts.push_back({step, file});
    cuts.push_back({step, ""});
  }
  if (shard.end == sequence.steps.size()) {
    for (const std::string& file : files.back()) cuts.push_back({shard.end, file});
  }

  host_.SetOs(HostOsOf(sequence));
  host_.ServePanelRelease();
  host_.CoverWithLazyFs(PowerCutPaths());
  bool fresh = true;
  // Each run so far: its cut, and the journal's last line after it.
  std::string runs;
  for (const PowerCut& cut : cuts) {
    const std::string where = Describe(sequence, cut);
    SCOPED_TRACE(where);
    ArmPowerCut(host_, &cut, fresh ? 0 : ResumePointOf(host_, sequence));
    const RunResult run = host_.RunInstaller(fresh ? InstallArgs(sequence) : ResumeArgs(sequence));
    fresh = false;
    ASSERT_TRUE(PowerWasCut(host_)) << "the run passed the cut " << where << " after\n"
                                    << runs << run.out << run.err;
    runs += where + ": " + LastJournalLine(host_) + "\n";
  }
  ArmPowerCut(host_, nullptr, 0);
  const RunResult resumed = host_.RunInstaller(ResumeArgs(sequence));
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_EQ(LastJournalLine(host_), "complete");
  EXPECT_EQ(NodeSnapshot(host_, sequence, resumed.out), reference);
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerCutTest, ::testing::ValuesIn(Shards()),
                         [](const ::testing::TestParamInfo<Shard>& info) {
                           return info.param.name;
                         });

// An installation that nothing interrupts, with the power cut once it has
// ended: its node is whole.
class PowerCutAfterCompletionTest : public PowerCutCase,
                                    public ::testing::WithParamInterface<const install::Sequence*> {
};

TEST_P(PowerCutAfterCompletionTest, LeavesTheWholeNode) {
  const install::Sequence& sequence = *GetParam();
  const std::string reference = ReferenceSnapshot(sequence);
  ASSERT_FALSE(reference.empty());
  host_.SetOs(HostOsOf(sequence));
  host_.ServePanelRelease();
  host_.CoverWithLazyFs(PowerCutPaths());
  ArmPowerCut(host_, nullptr, 0);
  const RunResult run = host_.RunInstaller(InstallArgs(sequence));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(LastJournalLine(host_), "complete");
  EXPECT_EQ(NodeSnapshot(host_, sequence, run.out), reference);
}

INSTANTIATE_TEST_SUITE_P(Sequences, PowerCutAfterCompletionTest,
                         ::testing::Values(&install::kAlmaLinux8KvmSequence,
                                           &install::kAlmaLinux8MnSequence),
                         [](const ::testing::TestParamInfo<const install::Sequence*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
}  // namespace zelvora::e2e
