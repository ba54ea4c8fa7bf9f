// The package manager's program runs through a recording runner: the exact
// argument vectors, the options of each run, and the error text when a call fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "base/gotext.h"
#include "pkgmgr/dnf.h"
#include "pkgmgr/rpm.h"
#include "support/recording_runner.h"
#include "support/step_calls.h"

namespace zelvora::pkgmgr {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::RecordingRunner;
using testing::Reply;
using Lines = std::vector<std::string>;

using testing::Installed;
using testing::kRpmLine;

// The format rpm is given: kRpmLine is the whole command line.
constexpr std::string_view kRpmFormat =
    R"(\{"name": "%{NAME}", "version": "%{VERSION}", "release": "%{RELEASE}", "arch": "%{ARCH}"\},)";

// The dnf wrappers differ in their arguments but must share one policy: streamed, logged, under
// the installer's own credentials, and with a context that sets no deadline.
TEST(RecordedPkgmgrTest, DnfRunsStreamedWithoutTimeLimit) {
  struct Case {
    const char* name;
    // The runner is a parameter, so that every row can be given a fresh recorder and the count of
    // one run below holds.
    Status (*run)(proc::Runner&);
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"install",
       [](proc::Runner& r) {
         return DnfInstall(r, {"epel-release", "tar"});
       },
       {"--assumeyes", "install", "epel-release", "tar"}},
      {"enable repository",
       [](proc::Runner& r) { return DnfEnableRepo(r, "powertools"); },
       {"--assumeyes", "config-manager", "--enable", "powertools"}},
      {"clean",
       [](proc::Runner& r) { return DnfClean(r, {"all"}); },
       {"--assumeyes", "clean", "all"}},
      {"module disable",
       [](proc::Runner& r) { return DnfModuleDisable(r, "virt"); },
       {"--assumeyes", "module", "disable", "virt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRunner runner;
    ASSERT_TRUE(c.run(runner));
    ASSERT_EQ(runner.runs().size(), 1u);
    const auto& [dnf, policy] = runner.runs()[0];
    EXPECT_EQ(dnf.program, "dnf");
    EXPECT_THAT(dnf.args, ElementsAreArray(c.args));
    EXPECT_EQ(policy.output, proc::Output::kStreamed);
    // The optional has to be filled before it is dereferenced. A context must be present and yet
    // carry no deadline; leaving it out would fail here.
    ASSERT_TRUE(policy.context.has_value());
    EXPECT_FALSE(policy.context->deadline().has_value())
        << "package runs take as long as they take";
    EXPECT_TRUE(policy.logged);
    EXPECT_TRUE(std::holds_alternative<proc::InheritedCredentials>(policy.credentials));
  }
}

TEST(RecordedPkgmgrTest, DnfFailureIsTheStreamedRunsError) {
  RecordingRunner runner;
  // The reply is exit status, standard output, standard error. The message joins the lines of both
  // with blanks, standard output first, and drops their line feeds.
  runner.Next({1, "Last metadata check\n", "Error: Unable to find a match: nope\n"});
  const Status done = DnfInstall(runner, {"nope"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "failed to execute \"dnf --assumeyes install nope\" [Last metadata check Error: Unable "
            "to find a match: nope]: exit status 1");
}

TEST(RecordedPkgmgrTest, DnfExcludePackages) {
  // One string serves as the expected call, as the key of the recorder's reply and as part of the
  // last row's message, so the three cannot drift apart.
  const std::string save =
      "dnf --assumeyes config-manager --save --setopt=*.exclude=libguestfs* virt-v2v* appstream";
  struct Case {
    const char* name;
    Reply rpm;
    Reply install;
    Reply config_manager;
    Lines calls;
    std::string message;
  };
  // The sequence is query, install if missing, save, and the first failure ends it: an unreadable
  // list leaves one call, a failed install two. Errors of the query and the install get a prefix
  // of their own, whereas a failed save is passed on as it is.
  const Case cases[] = {
      {"plugin present", Installed({"bash", "dnf-plugins-core"}), {}, {}, {kRpmLine, save}, ""},
      {"plugin missing",
       Installed({"bash", "dnf-plugins-core-extra"}),
       {},
       {},
       {kRpmLine, "dnf --assumeyes install dnf-plugins-core", save},
       ""},
      {"package list unreadable",
       {1, "", "rpmdb: locked\n"},
       {},
       {},
       {kRpmLine},
       "Failed to check if package \"dnf-plugins-core\" is installed: failed to get list of rpm "
       "packages: failed " +
           gotext::Quote(kRpmLine) +
           " with stdErr: \"rpmdb: locked\\n\", stdOut: \"\", exitStatus: exit status 1"},
      {"plugin install fails",
       Installed({"bash"}),
       {1, "", "no plugin\n"},
       {},
       {kRpmLine, "dnf --assumeyes install dnf-plugins-core"},
       "Failed to install dependencies: failed to execute \"dnf --assumeyes install "
       "dnf-plugins-core\" [no plugin]: exit status 1"},
      {"saving fails",
       Installed({"dnf-plugins-core"}),
       {},
       {2, "", ""},
       {kRpmLine, save},
       "failed to execute \"" + save + "\" []: exit status 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRunner runner;
    // Replies are set for all three commands in every row, even for those that should not run; the
    // recorded lines below tell which ones did.
    runner.On(kRpmLine, c.rpm);
    runner.On("dnf --assumeyes install dnf-plugins-core", c.install);
    runner.On(save, c.config_manager);
    const Status done = DnfExcludePackages(runner, "appstream", {"libguestfs*", "virt-v2v*"});
    EXPECT_THAT(runner.Lines(), ElementsAreArray(c.calls));
    // Success is mapped to the empty text, so one comparison covers rows that succeed and rows
    // that fail.
    EXPECT_EQ(done ? "" : done.error().message(), c.message);
  }
}

TEST(RecordedPkgmgrTest, RpmListRunsTheQueryCaptured) {
  RecordingRunner runner;
  runner.On(kRpmLine, Installed({"bash", "tar"}));
  auto packages = RpmList(runner);
  ASSERT_TRUE(packages) << packages.error().message();
  // Must hold before the element at index 1 is read.
  ASSERT_EQ(packages->size(), 2u);
  EXPECT_EQ((*packages)[1].name, "tar");
  ASSERT_EQ(runner.runs().size(), 1u);
  const auto& [rpm, policy] = runner.runs()[0];
  EXPECT_EQ(rpm.program, "rpm");
  // The format contains blanks, so it is checked as a single third argument; the joined command
  // line could not show whether it had been split.
  EXPECT_THAT(rpm.args, ElementsAre("-qa", "--qf", std::string(kRpmFormat)));
  // Unlike the dnf runs, the query is captured, as its output has to be parsed, and it runs under
  // the ordinary time limit.
  EXPECT_EQ(policy.output, proc::Output::kCaptured);
  EXPECT_EQ(policy.limit, proc::kTimeLimit);
}

TEST(RecordedPkgmgrTest, PackageIsInstalledAsksRpmEveryTimeForTheExactName) {
  RecordingRunner runner;
  // Neither name may count as "bash": one differs in case, the other merely starts with it.
  runner.On(kRpmLine, Installed({"Bash", "bash-completion"}));
  // Two rounds show that no answer is cached: the query must appear twice in the recorded lines,
  // so a package installed in between would be noticed.
  for (int i = 0; i < 2; ++i) {
    auto installed = PackageIsInstalled(runner, "bash");
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_FALSE(*installed);
  }
  EXPECT_THAT(runner.Lines(), ElementsAre(kRpmLine, kRpmLine));

  RecordingRunner empty;
  // Exit status 0 with no output is an error rather than the answer false, which keeps "not
  // installed" apart from "could not tell".
  empty.On(kRpmLine, {0, "", ""});
  auto none = PackageIsInstalled(empty, "bash");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "failed to get list of rpm packages: zero packages returned from rpm");
}

}  // namespace
}  // namespace zelvora::pkgmgr
