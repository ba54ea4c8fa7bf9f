/*
 * Supplies the expected texts and the check for tests that run an installation step against a
 * recording runner. The text builders spell out the outcome of kBoom, and SystemCtlFailed wraps
 * the text of Failed, so kBoom and these formats must change together. CheckCalls makes one
 * successful run, then one run per call with that call failing.
 */
#include "support/step_calls.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/gotext.h"

namespace zelvora::testing {

const std::string kRpmLine =
    R"(rpm -qa --qf \{"name": "%{NAME}", "version": "%{VERSION}", "release": "%{RELEASE}", "arch": "%{ARCH}"\},)";

const Reply kBoom{1, "", "boom\n"};

Reply Installed(std::initializer_list<std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    // Doubled braces are fmt's escape for single ones. Every entry keeps its trailing comma, and
    // an empty list gives empty output.
    out +=
        fmt::format(R"({{"name": "{}", "version": "1", "release": "1", "arch": "x86_64"}},)", name);
  }
  return {0, out, ""};
}

std::string Failed(const std::string& line) {
  return fmt::format("failed {} with stdErr: \"boom\\n\", stdOut: \"\", exitStatus: exit status 1",
                     gotext::Quote(line));
}

std::string StreamFailed(const std::string& line) {
  return fmt::format("failed to execute {} [boom]: exit status 1", gotext::Quote(line));
}

std::string SystemCtlFailed(const std::string& line) {
  return fmt::format("failed to execute '{}': {}", line, Failed(line));
}

void CheckCalls(const StepRun& step, const Answers& answers, const std::vector<Call>& calls) {
  std::vector<std::string> lines;
  for (const Call& call : calls) lines.push_back(call.line);
  {
    RecordingRunner runner;
    for (const auto& [line, reply] : answers) runner.On(line, reply);
    const Status done = step(runner);
    EXPECT_TRUE(done) << done.error().message();
    EXPECT_THAT(runner.Lines(), ::testing::ElementsAreArray(lines));
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("failing: " + calls[i].line);
    RecordingRunner runner;
    for (const auto& [line, reply] : answers) runner.On(line, reply);
    // Set after the answers; the expectations below hold only if this reply is the one used for
    // the line.
    runner.On(calls[i].line, kBoom);
    const Status done = step(runner);
    std::vector<std::string> expected(lines.begin(),
                                      lines.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    if (!calls[i].journal_line.empty()) expected.push_back(calls[i].journal_line);
    EXPECT_THAT(runner.Lines(), ::testing::ElementsAreArray(expected));
    // Leaves CheckCalls if the step succeeded, as there is then no error message to compare.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), calls[i].failure);
  }
}

}  // namespace zelvora::testing
