// The journal read in the order things happened: a step started again after it
// was done is not done, so the step a hint names and the step a resumption
// starts from follow the last attempt, over the management node's own table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "install/journal.h"
#include "install/sequence_runner.h"
#include "install/sequences.h"
#include "support/temp_dir.h"

namespace zelvora::install {
namespace {

const Sequence& kMn = kAlmaLinux8MnSequence;

std::size_t At(std::string_view id) {
  for (std::size_t i = 0; i < kMn.steps.size(); ++i) {
    if (kMn.steps[i].name == id) return i;
  }
  ADD_FAILURE() << id << " is not a step of " << kMn.name;
  return kMn.steps.size();
}

// The lines of a run that did the steps from `first` up to before `stop` and
// then started `stop`; with `stop` past the end, of a run that did them all.
std::string Run(std::string_view first, std::size_t stop) {
  std::string lines;
  for (std::size_t i = At(first); i < stop && i < kMn.steps.size(); ++i) {
    const std::string name(kMn.steps[i].name);
    lines += "start " + name + "\ndone " + name + "\n";
  }
  if (stop < kMn.steps.size()) lines += "start " + std::string(kMn.steps[stop].name) + "\n";
  return lines;
}
std::string Run(std::string_view first, std::string_view stop) { return Run(first, At(stop)); }

struct Case {
  std::string name;
  std::string runs;     // the journal's lines after its head
  std::string stopped;  // the step a hint names; empty when every step is done
  std::string resumed;  // the step a resumption starts from; empty when none is left
};

std::vector<Case> Cases() {
  const std::string_view first = kMn.steps.front().name;
  const std::size_t end = kMn.steps.size();
  return {
      {"first run stopped in the panel's software", Run(first, "InstallMNSoftware"),
       "InstallMNSoftware", "DbInstallEngine"},
      {"resumed run stopped again earlier in the database group",
       Run(first, "InstallMNSoftware") + Run("DbInstallEngine", "DbConfigure"), "DbConfigure",
       "DbInstallEngine"},
      {"resumed run killed in the group's first step",
       Run(first, "InstallMNSoftware") + Run("DbInstallEngine", "DbInstallEngine"),
       "DbInstallEngine", "DbInstallEngine"},
      {"resumed run got past the step that stopped the first",
       Run(first, "DbConfigure") + Run("DbInstallEngine", "InstallMNSoftware") +
           "done InstallMNSoftware\nstart DbPostInstallationChanges\n",
       "DbPostInstallationChanges", "DbInstallEngine"},
      {"step on its own started again and stopped again",
       Run(first, "ConfigureFirewall") + "start ConfigureFirewall\n", "ConfigureFirewall",
       "ConfigureFirewall"},
      {"step on its own done on its second attempt, the next one stopped",
       Run(first, "ConfigureFirewall") + Run("ConfigureFirewall", "InstallMNStack"),
       "InstallMNStack", "InstallMNStack"},
      {"resumed run finished the group again",
       Run(first, "DbConfigure") + Run("DbInstallEngine", end), "", ""},
      {"torn start of a step done before leaves it done",
       Run(first, "InstallMNSoftware") + "start DbApplyInit", "InstallMNSoftware",
       "DbInstallEngine"},
  };
}

TEST(JournalOrderTest, HintAndResumptionFollowTheLastAttemptOfEachStep) {
  testing::TempDir dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string path =
        dir.WriteFile("journal",
                      "zelvora-installer journal 1\nversion 1.2.3\nprofile almalinux-8-mn\n"
                      "started 2026-12-15T10:00:00Z\n" +
                          c.runs);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const auto read = ReadJournal(path);
    ASSERT_TRUE(read && read->has_value());
    const JournalRecord& record = **read;
    const std::optional<std::size_t> stopped = StoppedStep(kMn.steps, record);
    EXPECT_EQ(stopped ? std::string(kMn.steps[*stopped].name) : "", c.stopped);
    if (stopped) {
      EXPECT_EQ(StoppedHint(kMn.steps, *stopped),
                "Installation stopped at step " + std::to_string(*stopped + 1) + " of " +
                    std::to_string(kMn.steps.size()) + " (" + c.stopped +
                    "); once the cause is mended, \"zelvora-installer -resume\" continues from "
                    "there\n");
    }
    const std::size_t resume = ResumePoint(kMn.steps, record);
    EXPECT_EQ(resume < kMn.steps.size() ? std::string(kMn.steps[resume].name) : "", c.resumed);
  }
}

}  // namespace
}  // namespace zelvora::install
