/*
 * Calls the Dnf functions through a real HostRunner while StubPrograms supplies small scripts in
 * place of dnf and rpm. A test first adds the stubs, then makes the call, then compares the
 * recorded command lines or the error text. Recorded lines join the arguments with blanks, so
 * where the split into arguments matters the stub itself writes the argument to a file.
 */
#include "pkgmgr/dnf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/stub_programs.h"

namespace zelvora::pkgmgr {
namespace {

// Runs the stand-in programs for real.
proc::HostRunner runner;

using Calls = std::vector<std::string>;
using zelvora::testing::ReadFile;

TEST(DnfTest, ArgumentVectors) {
  struct Case {
    const char* name;
    // A plain function pointer suffices: the lambdas capture nothing and reach `runner` because it
    // is a global.
    Status (*run)();
    std::string call;
  };
  const Case cases[] = {
      {"install",
       [] {
         return DnfInstall(runner, {"epel-release", "tar"});
       },
       "dnf --assumeyes install epel-release tar"},
      {"enable repository", [] { return DnfEnableRepo(runner, "powertools"); },
       "dnf --assumeyes config-manager --enable powertools"},
      {"clean", [] { return DnfClean(runner, {"all"}); }, "dnf --assumeyes clean all"},
      {"module disable", [] { return DnfModuleDisable(runner, "php"); },
       "dnf --assumeyes module disable php"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stubs made anew for this row, so Calls() holds this row's single run and nothing from the
    // row before.
    testing::StubPrograms stubs;
    stubs.Add("dnf");
    auto done = c.run();
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(stubs.Calls(), Calls{c.call});
  }
}

TEST(DnfTest, FailureIsTheRunnersError) {
  testing::StubPrograms stubs;
  // The error goes to standard output here, and still ends up between the brackets of the message.
  stubs.Add("dnf", "echo 'Error: Unable to find a match: nope'; exit 1");
  auto done = DnfInstall(runner, {"nope"});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(),
            "failed to execute \"dnf --assumeyes install nope\" [Error: Unable to find a match: "
            "nope]: exit status 1");
}

TEST(DnfExcludePackagesTest, InstallsThePluginOnlyWhenMissing) {
  struct Case {
    const char* installed;
    std::vector<std::string> packages;
    Calls dnf_calls;
    std::string setopt;  // the --setopt argument as one word
  };
  // In the second row the installed name merely begins with dnf-plugins-core; a prefix match would
  // take the plugin for present and skip the install.
  const Case cases[] = {
      {"dnf-plugins-core",
       {"libguestfs*", "perl-Sys-Guestfs*", "virt-v2v*"},
       {"dnf --assumeyes config-manager --save --setopt=*.exclude=libguestfs* perl-Sys-Guestfs* "
        "virt-v2v* appstream"},
       "<--setopt=*.exclude=libguestfs* perl-Sys-Guestfs* virt-v2v*>"},
      {"dnf-plugins-core-extra",
       {"one"},
       {"dnf --assumeyes install dnf-plugins-core",
        "dnf --assumeyes config-manager --save --setopt=*.exclude=one appstream"},
       "<--setopt=*.exclude=one>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    testing::StubPrograms stubs;
    stubs.dir().WriteFile("db", std::string(R"({"name": ")") + c.installed + R"("},)");
    stubs.Add("rpm", "cat " + stubs.dir().Join("db"));
    // $1 is --assumeyes, so $2 is the subcommand and $4 the --setopt argument. The angle brackets
    // prove that several package names arrive as one word. The final exit 0 lets the install run
    // succeed too, where the test on $2 is false.
    stubs.Add("dnf", "[ \"$2\" = config-manager ] && printf '<%s>' \"$4\" > " +
                         stubs.dir().Join("setopt") + "; exit 0");
    auto done = DnfExcludePackages(runner, "appstream", c.packages);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    Calls dnf_calls;
    for (const auto& call : stubs.Calls()) {
      // The rpm query is recorded as well; it is left out because this test compares dnf's runs
      // alone.
      if (call.rfind("dnf ", 0) == 0) dnf_calls.push_back(call);
    }
    EXPECT_EQ(dnf_calls, c.dnf_calls);
    EXPECT_EQ(ReadFile(stubs.dir().Join("setopt")), c.setopt);
  }
}

TEST(DnfExcludePackagesTest, Failures) {
  {
    testing::StubPrograms stubs;
    // Success without output counts as a failed query, not as "plugin missing", so no install is
    // attempted on an empty list.
    stubs.Add("rpm", "exit 0");
    auto done = DnfExcludePackages(runner, "appstream", {"x"});
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(),
              "Failed to check if package \"dnf-plugins-core\" is installed: failed to get list of "
              "rpm packages: zero packages returned from rpm");
  }
  {
    testing::StubPrograms stubs;
    stubs.dir().WriteFile("db", R"({"name": "bash"},)");
    stubs.Add("rpm", "cat " + stubs.dir().Join("db"));
    stubs.Add("dnf", "exit 1");
    auto done = DnfExcludePackages(runner, "appstream", {"x"});
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(),
              "Failed to install dependencies: failed to execute \"dnf --assumeyes install "
              "dnf-plugins-core\" []: exit status 1");
    // The rpm query and the failed install: config-manager must not run after them.
    EXPECT_EQ(stubs.Calls().size(), 2u);
  }
}

}  // namespace
}  // namespace zelvora::pkgmgr
