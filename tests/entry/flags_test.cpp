/*
 * Checks how the command line is turned into options, or into a text for standard error with an
 * exit status. Each test feeds tables of arguments to ParseCommandLine and looks at the outcome:
 * no exit status means that the run goes on with the options, 0 follows a help request and 2 a
 * complaint. Both of the latter carry the usage text, which is compared whole with kUsage.
 */
#include "entry/flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvora::entry {
namespace {

// The expected usage in full, flags in alphabetical order. A new or reworded flag has to be
// changed here too, and its first line must stay a line of its own, since
// UsageNamesTheProgramAsInvoked cuts it off.
constexpr char kUsage[] =
    "Usage of zelvora-installer:\n"
    "  -events-fd int\n"
    "    \twrite the installation's events to this open descriptor, one JSON object a line\n"
    "  -install-by-profile string\n"
    "    \tprofile name\n"
    "  -resume\n"
    "    \tcontinue the last unfinished installation where it stopped\n"
    "  -status\n"
    "    \tshow the state of the last installation as one JSON object\n"
    "  -verify\n"
    "    \tcheck the node against the receipt of its installation; changes nothing\n"
    "  -version\n"
    "    \tshow installer version\n";

TEST(FlagsTest, Accepted) {
  struct Case {
    std::vector<std::string> args;
    std::string profile;
    bool version;
    // The default lets the rows that do not concern -resume leave the value out.
    bool resume = false;
  };
  // One dash or two mean the same, and a repeated flag keeps its last value: "-version",
  // "-version=false" ends as false. A string flag takes the next argument whatever it looks like,
  // so "-install-by-profile", "-version" makes "-version" the profile name and leaves the version
  // flag unset. Only the first "=" separates, so "--install-by-profile=a=b" gives "a=b".
  const Case cases[] = {
      {{"-resume"}, "", false, true},
      {{"--resume", "--install-by-profile", "almalinux-8-mn"}, "almalinux-8-mn", false, true},
      {{"-resume=false"}, "", false, false},
      {{"-resume=1", "-version"}, "", true, true},
      {{}, "", false},
      {{"-version"}, "", true},
      {{"--version"}, "", true},
      {{"-version=1"}, "", true},
      {{"-version=t"}, "", true},
      {{"-version=T"}, "", true},
      {{"-version=TRUE"}, "", true},
      {{"-version=true"}, "", true},
      {{"--version=True"}, "", true},
      {{"-version=0"}, "", false},
      {{"-version=f"}, "", false},
      {{"-version=F"}, "", false},
      {{"-version=FALSE"}, "", false},
      {{"-version=false"}, "", false},
      {{"-version=False"}, "", false},
      {{"-version", "-version=false"}, "", false},
      {{"-install-by-profile", "almalinux-8-mn"}, "almalinux-8-mn", false},
      {{"--install-by-profile", "almalinux-8-mn"}, "almalinux-8-mn", false},
      {{"-install-by-profile=almalinux-8-mn"}, "almalinux-8-mn", false},
      {{"--install-by-profile=a=b"}, "a=b", false},
      {{"-install-by-profile="}, "", false},
      {{"-install-by-profile", ""}, "", false},
      {{"-install-by-profile", "-version"}, "-version", false},
      {{"-install-by-profile=a", "-install-by-profile=b"}, "b", false},
      {{"-version", "-install-by-profile", "foo"}, "foo", true},
      // Parsing stops at the first non-option, a lone "-", an empty argument or "--".
      {{"-", "-version"}, "", false},
      {{"", "-version"}, "", false},
      {{"--", "-version"}, "", false},
      {{"install", "-version"}, "", false},
      {{"-version", "install", "-nonsense", "---x"}, "", true},
      // "-version false" sets the flag; "false" is the first non-option.
      {{"-version", "false"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParseOutcome got = ParseCommandLine(c.args, "zelvora-installer");
    // An accepted line sets no exit status at all, which is different from the status 0 of a help
    // request.
    EXPECT_FALSE(got.exit_status.has_value()) << got.stderr_text;
    EXPECT_EQ(got.stderr_text, "");
    EXPECT_EQ(got.options.install_by_profile, c.profile);
    EXPECT_EQ(got.options.version, c.version);
    EXPECT_EQ(got.options.resume, c.resume);
    // None of the rows names these three flags, so they must keep their defaults.
    EXPECT_FALSE(got.options.status);
    EXPECT_FALSE(got.options.verify);
    EXPECT_FALSE(got.options.events_fd);
  }
}

TEST(FlagsTest, StatusAndEventsDescriptor) {
  struct Case {
    std::vector<std::string> args;
    bool status;
    // Empty when the flag was not given, which keeps "not given" apart from any number, -1
    // included.
    std::optional<int> events_fd;
  };
  // The parser only reads the number: "+4" becomes 4 and "-1" is kept as -1, without a complaint
  // that no such descriptor can exist. The last of two values wins, so 3 followed by 5 gives 5.
  const Case cases[] = {
      {{"-status"}, true, std::nullopt},
      {{"--status=false"}, false, std::nullopt},
      {{"-events-fd", "3"}, false, 3},
      {{"--events-fd=12", "-status"}, true, 12},
      {{"-events-fd=-1"}, false, -1},
      {{"-events-fd=+4"}, false, 4},
      {{"-events-fd", "3", "-events-fd", "5"}, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParseOutcome got = ParseCommandLine(c.args, "zelvora-installer");
    EXPECT_FALSE(got.exit_status.has_value()) << got.stderr_text;
    EXPECT_EQ(got.options.status, c.status);
    EXPECT_EQ(got.options.events_fd, c.events_fd);
  }
}

TEST(FlagsTest, ComplaintsEndWithUsageAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  // Complaints name the flag with one dash even when two were typed, so "--foo=bar" is reported as
  // "-foo". Flag names are case-sensitive, and boolean words are matched exactly: "TRUE" is
  // accepted above, while "tRUE" and " true" are refused here. The refused value is shown quoted
  // and escaped, a line feed as \n. The number 99999999999 is refused because it exceeds the
  // largest 32-bit int, 2147483647.
  const Case cases[] = {
      {{"-foo"}, "flag provided but not defined: -foo"},
      {{"--foo=bar"}, "flag provided but not defined: -foo"},
      {{"-Version"}, "flag provided but not defined: -Version"},
      {{"-install-by-profile-x"}, "flag provided but not defined: -install-by-profile-x"},
      {{"-foo", "-version"}, "flag provided but not defined: -foo"},
      {{"-version", "-foo"}, "flag provided but not defined: -foo"},
      {{"-é"}, "flag provided but not defined: -é"},
      {{"-install-by-profile"}, "flag needs an argument: -install-by-profile"},
      {{"--install-by-profile"}, "flag needs an argument: -install-by-profile"},
      {{"-version=maybe"}, "invalid boolean value \"maybe\" for -version: parse error"},
      {{"--version="}, "invalid boolean value \"\" for -version: parse error"},
      {{"-version=yes"}, "invalid boolean value \"yes\" for -version: parse error"},
      {{"-resume=yes"}, "invalid boolean value \"yes\" for -resume: parse error"},
      {{"-version= true"}, "invalid boolean value \" true\" for -version: parse error"},
      {{"-version=tRUE"}, "invalid boolean value \"tRUE\" for -version: parse error"},
      {{"-version=1\n"}, "invalid boolean value \"1\\n\" for -version: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---version"}, "bad flag syntax: ---version"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-="}, "bad flag syntax: -="},
      {{"-events-fd"}, "flag needs an argument: -events-fd"},
      {{"-events-fd="}, "invalid value \"\" for flag -events-fd: parse error"},
      {{"-events-fd", "three"}, "invalid value \"three\" for flag -events-fd: parse error"},
      {{"-events-fd=3x"}, "invalid value \"3x\" for flag -events-fd: parse error"},
      {{"-events-fd=-"}, "invalid value \"-\" for flag -events-fd: parse error"},
      {{"-events-fd=99999999999"},
       "invalid value \"99999999999\" for flag -events-fd: parse error"},
      {{"-status=maybe"}, "invalid boolean value \"maybe\" for -status: parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParseOutcome got = ParseCommandLine(c.args, "zelvora-installer");
    EXPECT_EQ(got.exit_status, 2);
    // Comparing the whole text shows that just one complaint is printed, followed by the usage.
    EXPECT_EQ(got.stderr_text, c.complaint + "\n" + kUsage);
  }
}

TEST(FlagsTest, Verify) {
  // The row with -status makes sure that the flag for one report does not set the other.
  const struct {
    std::vector<std::string> args;
    bool verify;
  } cases[] = {{{"-verify"}, true},
               {{"--verify", "-events-fd", "3"}, true},
               {{"-verify=false"}, false},
               {{"-status"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParseOutcome got = ParseCommandLine(c.args, "zelvora-installer");
    EXPECT_FALSE(got.exit_status.has_value()) << got.stderr_text;
    EXPECT_EQ(got.options.verify, c.verify);
  }
}

TEST(FlagsTest, HelpPrintsUsageAndStatusZero) {
  // Arguments are handled from left to right: in "-h", "-foo" the help request ends the parsing
  // before the unknown flag is reached, so the status is 0 and not 2. "-h=1" counts as a help
  // request too.
  const std::vector<std::vector<std::string>> cases = {
      {"-h"}, {"-help"}, {"--help"}, {"--h"}, {"-h=1"}, {"-version", "-h"}, {"-h", "-foo"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ParseOutcome got = ParseCommandLine(args, "zelvora-installer");
    EXPECT_EQ(got.exit_status, 0);
    EXPECT_EQ(got.stderr_text, kUsage);
  }
}

TEST(FlagsTest, UsageNamesTheProgramAsInvoked) {
  // The first 31 characters hold the 29 of the heading, its line feed and the first blank of the
  // flag list.
  EXPECT_EQ(UsageText("./zelvora-installer").substr(0, 31), "Usage of ./zelvora-installer:\n ");
  // With an empty name the heading is just "Usage:". The pointer arithmetic skips kUsage up to and
  // including its first line feed, so the remaining lines are compared unchanged.
  EXPECT_EQ(UsageText(""), std::string("Usage:\n") + (kUsage + std::string(kUsage).find('\n') + 1));
}

}  // namespace
}  // namespace zelvora::entry
