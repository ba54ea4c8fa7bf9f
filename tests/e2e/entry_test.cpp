// The command line, the profile-name report and the menu of the real binary.
#include <gmock/gmock.h>

#include <filesystem>

#include "e2e_test.h"
#include "install/profiles.h"

namespace zelvora::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The two menus list the same node kinds in opposite order: 1 is the KVM node here and the
// management node on CentOS Stream. A number typed in a test means nothing until it is read
// against the menu of that host's system.
constexpr std::string_view kMenuAlmaLinux =
    "Please select desired installation type\n\n"
    "1. KVM virtualization node\n2. Management node\n3. Quit\n\n";
constexpr std::string_view kMenuCentOsStream =
    "Please select desired installation type\n\n"
    "1. Management node\n2. KVM virtualization node\n3. Quit\n\n";
// The prompt has no line feed and typed answers do not show up in the output, so the installer's
// next message follows the space directly in the expected texts.
constexpr std::string_view kPrompt = "Enter a number: ";

class EntryTest : public E2eTest {};

// The usage names the program as it was started, so callers pass the same path they ran. The text
// is compared byte for byte: flags stand in alphabetical order, each help line begins with four
// spaces and a tab, and a new or reworded flag has to be changed here too.
std::string UsageOf(const std::string& program) {
  return "Usage of " + program +
         ":\n  -events-fd int\n    \twrite the installation's events to this open descriptor, "
         "one JSON object a line\n  -install-by-profile string\n    \tprofile name\n"
         "  -resume\n    \tcontinue the last unfinished installation where it stopped\n"
         "  -status\n    \tshow the state of the last installation as one JSON object\n"
         "  -verify\n    \tcheck the node against the receipt of its installation; changes "
         "nothing\n"
         "  -version\n    \tshow installer version\n";
}

TEST_F(EntryTest, CommandLineFaultsPrintTheComplaintAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Empty where help was asked for; the usage is then the whole of standard error.
    std::string complaint;
  };
  // One or two leading dashes mean the same flag, and complaints name it with one: --bogus is
  // reported as -bogus. Three dashes are a syntax fault and are quoted as typed. In the last case
  // -help comes first and ends the parsing, so the --version after it prints nothing.
  const Case cases[] = {
      {{"--bogus"}, 2, "flag provided but not defined: -bogus\n"},
      {{"--install-by-profile"}, 2, "flag needs an argument: -install-by-profile\n"},
      {{"-version=maybe"}, 2, "invalid boolean value \"maybe\" for -version: parse error\n"},
      {{"---version"}, 2, "bad flag syntax: ---version\n"},
      {{"-h"}, 0, ""},
      {{"-help", "--version"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = host_.RunInstaller(c.args);
    EXPECT_EQ(r.status, c.status);
    // Standard output stays wholly empty, without even the screen clearing that an unknown profile
    // name still gets.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.complaint + UsageOf(ZELVORA_INSTALLER_BINARY));
  }
  // All cases ran on the same host, so one look after the loop covers every run.
  EXPECT_FALSE(std::filesystem::exists(host_.Changed("/var/log/zelvora")))
      << "a run that ends in option parsing leaves no log";
}

TEST_F(EntryTest, UnknownProfileNameListsEveryProfile) {
  const RunResult r = host_.RunInstaller({"--install-by-profile", "foo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, StartsWith(kClearScreen));
  // The expected list comes from the installer's own profile table, so a new profile needs no
  // change here, but the report has to keep the table's order.
  std::string listed;
  for (const install::OsProfile& p : install::SupportedOsProfiles()) {
    listed += p.profile_tech_name + "\n";
  }
  EXPECT_EQ(Printed(r.out), "Incorrect profile name: foo\nAvailable profiles:\n" + listed);
  EXPECT_EQ(r.err, kBanner);
}

TEST_F(EntryTest, MenuExplainsOddAnswersUntilQuit) {
  struct Case {
    Os os;
    std::string_view menu;
  };
  const Case cases[] = {{Os::kAlmaLinux8, kMenuAlmaLinux}, {Os::kCentOsStream8, kMenuCentOsStream}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    // Each case needs its own host, because the fixture's single one would carry the first system
    // over into the second case.
    SimHost host;
    host.SetOs(c.os);
    // Seven answers, one a line: empty, " 1", "one", "0", "4", "1 " and "3". The first six are
    // refused, each with its complaint and a new prompt, and 3 is Quit. Blanks around a digit make
    // the answer invalid, while 0 and 4 are numbers out of range and get the other message.
    const RunResult r = host.RunInstaller({}, "\n 1\none\n0\n4\n1 \n3\n");
    EXPECT_EQ(r.status, 0) << "Quit ends the run without an installation";
    // The whole output is compared, which also proves that the menu is printed once and only the
    // prompt is repeated. The line feed at the end follows the accepted answer.
    EXPECT_EQ(
        Printed(r.out),
        std::string(c.menu) + std::string(kPrompt) +
            "Input must not be empty. Answer by a number.\n\n" + std::string(kPrompt) +
            "\" 1\" is not a valid input. Answer by a number.\n\n" + std::string(kPrompt) +
            "\"one\" is not a valid input. Answer by a number.\n\n" + std::string(kPrompt) +
            "\"0\" is not a valid choice. Choose a number from 1 to 3.\n\n" + std::string(kPrompt) +
            "\"4\" is not a valid choice. Choose a number from 1 to 3.\n\n" + std::string(kPrompt) +
            "\"1 \" is not a valid input. Answer by a number.\n\n" + std::string(kPrompt) + "\n");
    EXPECT_EQ(r.err, kBanner);
    for (const std::string& entry : TerminalLog(r.out)) {
      EXPECT_THAT(entry, StartsWith("INFO ")) << "nothing fails on the way to Quit";
    }
  }
}

TEST_F(EntryTest, MenuNumbersWithSignOrLeadingZeroChooseTheEntry) {
  struct Case {
    Os os;
    std::string answer;
    std::string profile;  // the profile that the answer chose
  };
  // "+1" and "02" are read as plain 1 and 2. The CentOS Stream rows give 1 and 2 the opposite node
  // kinds, which shows that the choice follows the menu on display and not a fixed numbering.
  const Case cases[] = {
      {Os::kAlmaLinux8, "+1\n", "almalinux-8-sn-kvm"},
      {Os::kAlmaLinux8, "02\n", "almalinux-8-mn"},
      {Os::kCentOsStream8, "1\n", "centos-stream-8-mn"},
      {Os::kCentOsStream8, "2\n", "centos-stream-8-sn-kvm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer + " -> " + c.profile);
    SimHost host;
    host.SetOs(c.os);
    // A busy port stops either node kind at its pre-checks, before anything is installed.
    host.HoldPort(c.profile.ends_with("-mn") ? 5656 : 6767);
    const RunResult r = host.RunInstaller({}, c.answer);
    EXPECT_EQ(r.status, 1);
    // Cut at the first prompt: an accepted answer is followed by a bare line feed, a refused one
    // by its complaint.
    const std::string after_menu = Printed(r.out).substr(Printed(r.out).find(kPrompt));
    EXPECT_THAT(after_menu, StartsWith(std::string(kPrompt) + "\n"));
    EXPECT_THAT(Printed(r.out), HasSubstr(c.profile.ends_with("-mn") ? "port 5656" : "port 6767"))
        << "the chosen node kind's pre-checks ran";
  }
}

TEST_F(EntryTest, MenuInputThatEndsInstallsNothing) {
  // The input holds one refused answer and then ends, so the second prompt finds nothing to read.
  // The run must fail there instead of asking forever or falling back to a default entry.
  const RunResult r = host_.RunInstaller({}, "7\n");
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(Printed(r.out),
              StartsWith(std::string(kMenuAlmaLinux) + std::string(kPrompt) +
                         "\"7\" is not a valid choice. Choose a number from 1 to 3.\n\n" +
                         std::string(kPrompt)));
  for (const std::string& call : host_.Calls()) {
    EXPECT_THAT(call, ::testing::Not(StartsWith("dnf"))) << "nothing may be installed";
  }
}

// An installer started with SIGCHLD ignored (inherited from whatever started
// it) still learns how its host programs ended: a failed one fails its step.
TEST_F(EntryTest, InheritedIgnoredSigchldDoesNotHideAFailure) {
  // Exit status 3 is what has to reach the log; a status lost on the way could not appear in the
  // message checked below.
  host_.AddStubRule(
      {.program = "getenforce", .args = "*", .status = 3, .out = "", .err = "refused\n"});
  // An ignored signal stays ignored across exec, so env hands that state on to the installer. With
  // SIGCHLD ignored the kernel discards the status of ended children and waitpid fails with
  // ECHILD, unless the installer restores the default handling first.
  const RunResult r = host_.Run({"/usr/bin/env", "--ignore-signal=CHLD", ZELVORA_INSTALLER_BINARY,
                                 "--install-by-profile", "almalinux-8-sn-kvm"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(FatalMessage(host_.InstallLog()),
              ::testing::AllOf(
                  StartsWith("Failed to disable Selinux: Failed to get the current Selinux mode: "),
                  HasSubstr("exitStatus: exit status 3")));
  // The step stops at the failed query and does not go on to change the mode.
  EXPECT_THAT(host_.Calls(), ::testing::Not(::testing::Contains(StartsWith("setenforce"))));
}

}  // namespace
}  // namespace zelvora::e2e
