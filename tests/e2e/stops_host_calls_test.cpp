// Every host program call of the AlmaLinux 8 compute and management nodes'
// steps, generated from the installer's own tables, stopped twice: the
// installer killed (SIGKILL) as the call begins, before the program has done
// anything, and as it ends, after the program's work and before the installer
// hears of it. Each stopped run is resumed with "-resume", which is stopped at
// the next point in its turn, so that one host goes through a whole shard of
// stop points; the last resumption completes the node, which must be the one
// an uninterrupted installation makes (ReferenceSnapshot). The steps without
// host programs are stopped by the power cuts of stops_power_cut_test.cpp.
#include <gmock/gmock.h>
#include <signal.h>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/node_snapshot.h"
#include "support/node_steps.h"
#include "support/stop_points.h"

namespace zelvora::e2e {
namespace {

// A path that never exists: a held call ends only with the host.
constexpr std::string_view kNever = "/run/simhost-never-released";
// Shards per table: each is one case, a host that goes through its stops.
constexpr std::size_t kShards = 4;

struct CallStop {
  std::size_t step;
  std::size_t call;
  bool after;  // after the program's work, else before it
};

struct Shard {
  std::string name;
  const install::Sequence* sequence;
  std::vector<CallStop> stops;
  friend void PrintTo(const Shard& s, std::ostream* os) { *os << s.name; }
};

std::string Describe(const install::Sequence& sequence, const CallStop& stop) {
  const install::SequenceStep& step = sequence.steps[stop.step];
  return std::string(stop.after ? "after " : "before ") +
         ExpectedStep(sequence, step).calls[stop.call].Call() + " in " + std::string(step.name);
}

// The stops of each table in order, cut into shards of whole steps with about
// as many stops each.
std::vector<Shard> Shards() {
  std::vector<Shard> shards;
  for (const install::Sequence* sequence :
       {&install::kAlmaLinux8KvmSequence, &install::kAlmaLinux8MnSequence}) {
    std::vector<std::vector<CallStop>> by_step;
    std::size_t total = 0;
    for (std::size_t st = 0; st < sequence->steps.size(); ++st) {
      const std::size_t calls = ExpectedStep(*sequence, sequence->steps[st]).calls.size();
      if (calls == 0) continue;
      by_step.emplace_back();
      for (std::size_t c = 0; c < calls; ++c) {
        for (const bool after : {false, true}) by_step.back().push_back({st, c, after});
      }
      total += 2 * calls;
    }
    const std::size_t per_shard = (total + kShards - 1) / kShards;
    std::vector<CallStop> current;
    int number = 0;
    for (std::size_t i = 0; i < by_step.size(); ++i) {
      current.insert(current.end(), by_step[i].begin(), by_step[i].end());
      if (i + 1 == by_step.size() || current.size() >= per_shard) {
        shards.push_back({std::string(sequence->name) + "_" + std::to_string(++number), sequence,
                          std::move(current)});
        current.clear();
      }
    }
  }
  return shards;
}

class HostCallStopsTest : public E2eTest, public ::testing::WithParamInterface<Shard> {};

TEST_P(HostCallStopsTest, EachStopResumesAndTheLastResumptionCompletesTheNode) {
  const Shard& shard = GetParam();
  const install::Sequence& sequence = *shard.sequence;
  const std::string reference = ReferenceSnapshot(sequence);
  ASSERT_FALSE(reference.empty());
  host_.SetOs(HostOsOf(sequence));
  host_.ServePanelRelease();
  bool fresh = true;
  for (const CallStop& stop : shard.stops) {
    const std::string where = Describe(sequence, stop);
    SCOPED_TRACE(where);
    StubRule rule =
        RuleAtCall(sequence, stop.step, stop.call, fresh ? 0 : ResumePointOf(host_, sequence));
    rule.signal = SIGKILL;
    rule.hold = kNever;
    rule.after = stop.after;
    host_.ClearStubRules();
    host_.AddStubRule(rule);
    const RunResult stopped =
        host_.RunInstaller(fresh ? InstallArgs(sequence) : ResumeArgs(sequence));
    fresh = false;
    ASSERT_EQ(stopped.status, 128 + SIGKILL) << "the run did not stop " << where << "\n"
                                             << stopped.out << stopped.err;
    ASSERT_EQ(LastJournalLine(host_), "start " + std::string(sequence.steps[stop.step].name));
  }
  host_.ClearStubRules();
  const RunResult resumed = host_.RunInstaller(ResumeArgs(sequence));
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_EQ(LastJournalLine(host_), "complete");
  EXPECT_EQ(NodeSnapshot(host_, sequence, resumed.out), reference);
}

INSTANTIATE_TEST_SUITE_P(Shards, HostCallStopsTest, ::testing::ValuesIn(Shards()),
                         [](const ::testing::TestParamInfo<Shard>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace zelvora::e2e
