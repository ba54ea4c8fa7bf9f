/*
 * Checks how rpm's output becomes a list of packages and how a name is looked up in it.
 * ParseRpmOutput is fed texts directly; RpmList and PackageIsInstalled go through a real
 * HostRunner to an rpm stub that prints a prepared file. Errors are expected to pass upwards
 * unchanged, so the lookup fails in the same words as the listing.
 */
#include "pkgmgr/rpm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/stub_programs.h"

namespace zelvora::pkgmgr {
namespace {

// Runs the stand-in programs for real.
proc::HostRunner runner;

// The adjacent literals join into one text in which each object ends with a comma, as the query
// format makes rpm print it. The last comma is therefore surplus, and the parser has to cope with
// it.
constexpr const char* kTwoPackages =
    R"({"name": "bash", "version": "4.4.20", "release": "4.el8", "arch": "x86_64"},)"
    R"({"name": "tzdata", "version": "2023c", "release": "1.el8", "arch": "noarch"},)";

// Flattens the packages into one comparable text; an absent field shows as nothing between the
// bars, so a package with just the name a gives "a|||;".
std::string Names(const std::vector<RpmPackage>& packages) {
  std::string out;
  for (const auto& p : packages)
    out += p.name + "|" + p.version + "|" + p.release + "|" + p.arch + ";";
  return out;
}

TEST(RpmParseTest, Cases) {
  const std::string prefix = "failed to get list of rpm packages ";
  struct Case {
    const char* name;
    std::string output;
    std::string result;  // Names() on success, else the start of the message
  };
  // The messages show what is parsed: the output without its final comma, put in square brackets.
  // That is why {"name": "a"}] trailing garbage still yields one package: its own bracket closes
  // the array and the rest is ignored. Empty output and a lone comma both leave an empty array,
  // which is an error.
  const Case cases[] = {
      {"trailing comma", kTwoPackages, "bash|4.4.20|4.el8|x86_64;tzdata|2023c|1.el8|noarch;"},
      {"no trailing comma", R"({"name": "a", "version": "1", "release": "2", "arch": "x"})",
       "a|1|2|x;"},
      {"other keys ignored, missing ones empty", R"({"epoch": "1", "name": "a"},)", "a|||;"},
      {"only the first value counts", R"({"name": "a"}] trailing garbage)", "a|||;"},
      {"empty output", "", "failed to get list of rpm packages: zero packages returned from rpm"},
      {"only a comma", ",", "failed to get list of rpm packages: zero packages returned from rpm"},
      {"truncated", R"({"name": "a", "vers)", prefix + R"([{"name": "a", "vers]: )"},
      {"not JSON", "error: rpmdb: BDB0113 Thread/process failed",
       prefix + "[error: rpmdb: BDB0113 Thread/process failed]: "},
      {"quote inside a value", R"({"name": "a"b", "version": "1"},)",
       prefix + R"([{"name": "a"b", "version": "1"}]: )"},
      {"not an object", R"("bash",)", prefix + R"(["bash"]: )"},
      {"number value", R"({"name": 5},)", prefix + R"([{"name": 5}]: )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto packages = ParseRpmOutput(c.output);
    if (packages) {
      EXPECT_EQ(Names(*packages), c.result);
    } else {
      // On failure the row holds the message only up to the JSON parser's own explanation, so just
      // that many characters are compared.
      EXPECT_EQ(packages.error().message().substr(0, c.result.size()), c.result)
          << packages.error().message();
      EXPECT_GE(packages.error().message().size(), c.result.size());
    }
  }
}

TEST(RpmListTest, RunsTheQueryWithTheFormatAndComma) {
  testing::StubPrograms stubs;
  stubs.dir().WriteFile("db", kTwoPackages);
  stubs.Add("rpm", "cat " + stubs.dir().Join("db"));
  auto packages = RpmList(runner);
  ASSERT_TRUE(packages.has_value()) << packages.error().message();
  EXPECT_EQ(packages->size(), 2u);
  EXPECT_EQ(stubs.Calls(),
            std::vector<std::string>{
                R"(rpm -qa --qf \{"name": "%{NAME}", "version": "%{VERSION}", "release": )"
                R"("%{RELEASE}", "arch": "%{ARCH}"\},)"});
}

TEST(RpmListTest, RpmFailure) {
  testing::StubPrograms stubs;
  stubs.Add("rpm", "echo 'rpmdb broken' >&2; exit 1");
  auto packages = RpmList(runner);
  ASSERT_FALSE(packages.has_value());
  // Finding the text at position 0 makes this a prefix test; the full command line and the streams
  // follow it in the message.
  EXPECT_EQ(packages.error().message().rfind(
                "failed to get list of rpm packages: failed \"rpm -qa --qf ", 0),
            0u);
  auto installed = PackageIsInstalled(runner, "bash");
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message(), packages.error().message());
}

TEST(PackageIsInstalledTest, ExactNameOnly) {
  struct Case {
    const char* installed_name;
    bool answer;
  };
  const Case cases[] = {{"bash", true}, {"bash-completion", false}, {"Bash", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed_name);
    testing::StubPrograms stubs;
    // The name looked for comes second, after zlib, so a lookup that stopped at the first package
    // would fail the "bash" row.
    stubs.dir().WriteFile(
        "db", std::string(R"({"name": "zlib"},{"name": ")") + c.installed_name + R"("},)");
    stubs.Add("rpm", "cat " + stubs.dir().Join("db"));
    auto installed = PackageIsInstalled(runner, "bash");
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    EXPECT_EQ(*installed, c.answer);
  }
}

}  // namespace
}  // namespace zelvora::pkgmgr
