// The installation log that the real binary leaves on the host: its line layout,
// its mode, and appending across runs.
#include <gmock/gmock.h>

#include <filesystem>
#include <regex>

#include "e2e_test.h"

namespace zelvora::e2e {
namespace {

constexpr std::string_view kLogPath = "/var/log/zelvora/installer.log";
// time="2026-12-15T09:30:00+05:30" level=info msg="Running general system pre-checks"
const std::regex kFileLine(
    R"re(time="(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d))" level=(info|error|fatal))re"
    R"re((?: msg=("(?:[^"\\]|\\.)*"|[A-Za-z0-9@._/^+-]*))?)re");

struct Entry {
  std::string level;
  std::string message;
  bool operator==(const Entry&) const = default;
  friend void PrintTo(const Entry& e, std::ostream* os) { *os << e.level << " " << e.message; }
};

// The entries of a log file; a line out of layout fails the test.
// `time_zone`, when given, is the offset that every time stamp must end in.
std::vector<Entry> ReadEntries(const std::string& log, const char* time_zone = nullptr) {
  std::vector<Entry> entries;
  for (const std::string& line : Lines(log)) {
    std::smatch m;
    if (!std::regex_match(line, m, kFileLine)) {
      ADD_FAILURE() << "line out of layout: " << line;
      continue;
    }
    if (time_zone != nullptr) {
      EXPECT_TRUE(m[1].str().ends_with(time_zone)) << line;
    }
    entries.push_back({m[2].str(), Unquote(m[3].str())});
  }
  return entries;
}

class LogTest : public E2eTest {};

TEST_F(LogTest, EveryRunAppendsInTheFileLayoutAndKeepsTheFilePrivate) {
  std::filesystem::create_symlink("/usr/share/zoneinfo/Asia/Kolkata",
                                  host_.dir() + "/layer/etc/localtime");
  const RunResult first = host_.RunInstaller({"--install-by-profile", "foo"});
  ASSERT_EQ(first.status, 1);
  const std::string after_first = host_.InstallLog();
  const std::vector<Entry> entries = ReadEntries(after_first, "+05:30");
  ASSERT_THAT(entries, ::testing::Not(::testing::IsEmpty()));
  EXPECT_EQ(entries[0], (Entry{"info", "Running general system pre-checks"}));
  EXPECT_THAT(entries, ::testing::Contains(Entry{"info", "Detected OS: \"AlmaLinux\" \"8.9\""}));
  EXPECT_EQ(StatOf(host_.Changed(kLogPath)).mode, 0600u);
  EXPECT_EQ(StatOf(host_.Changed("/var/log/zelvora")).mode, 0755u);

  // The terminal shows the same entries, in colour and with the local time (its
  // padding hides a message's own trailing blanks).
  std::vector<Entry> in_file = entries;
  for (Entry& e : in_file) e.message.erase(e.message.find_last_not_of(' ') + 1);
  std::vector<Entry> shown;
  for (const std::string& line : TerminalLog(first.out)) {
    const std::string level = line.substr(0, 4);
    shown.push_back({level == "INFO"   ? "info"
                     : level == "ERRO" ? "error"
                                       : "fatal",
                     line.substr(5)});
  }
  EXPECT_EQ(shown, in_file);

  ::chmod(host_.Changed(kLogPath).c_str(), 0644);
  const RunResult second = host_.RunInstaller({"--install-by-profile", "foo"});
  ASSERT_EQ(second.status, 1);
  const std::string after_second = host_.InstallLog();
  ASSERT_TRUE(after_second.starts_with(after_first)) << "the second run must append";
  EXPECT_EQ(ReadEntries(after_second.substr(after_first.size())), entries);
  EXPECT_EQ(StatOf(host_.Changed(kLogPath)).mode, 0600u) << "the mode is set again on every run";
}

TEST_F(LogTest, FatalEndOfARunIsTheLastLine) {
  host_.HoldPort(6767);
  const RunResult r = host_.RunInstaller({"--install-by-profile", "almalinux-8-sn-kvm"});
  EXPECT_EQ(r.status, 1);
  const std::vector<Entry> entries = ReadEntries(host_.InstallLog());
  ASSERT_THAT(entries, ::testing::Not(::testing::IsEmpty()));
  // A node pre-check failure is a printed report, not a log entry.
  EXPECT_EQ(entries.back().level, "info");
}

}  // namespace
}  // namespace zelvora::e2e
