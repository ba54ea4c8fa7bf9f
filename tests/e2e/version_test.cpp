// The version report of the real binary on the simulated host.
#include <filesystem>

#include "e2e_test.h"
#include "settings/build_settings.h"

namespace zelvora::e2e {
namespace {

// Adds nothing to E2eTest; it only gives the suite its own name.
class VersionTest : public E2eTest {};

TEST_F(VersionTest, PrintsTheBuildAsOneJsonLineAndLeavesNoLog) {
  // Written out key by key, so a changed key, order or final line feed fails the test.
  const std::string expected = std::string(R"({"Version":")") + std::string(settings::kVersion) +
                               R"(","CommitHash":")" + std::string(settings::kCommitHash) +
                               R"(","BuildNumber":")" + std::string(settings::kBuildNumber) +
                               R"(","Date":")" + std::string(settings::kBuildDate) + "\"}\n";
  for (const char* flag : {"--version", "-version"}) {
    SCOPED_TRACE(flag);
    // The profile must not start an installation when the version is asked for.
    const RunResult r = host_.RunInstaller({flag, "--install-by-profile=almalinux-8-mn"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
  // Checked after both spellings ran on the same host, so it covers the two runs together.
  EXPECT_FALSE(std::filesystem::exists(host_.Changed("/var/log/zelvora")));
  EXPECT_TRUE(host_.Calls().empty()) << "the version report runs no host program";
}

}  // namespace
}  // namespace zelvora::e2e
