// The repository steps through a recording runner: the dnf calls in order
// with the plugin that saves the exclude setting present or missing, the
// failure of each call in the step's words, and the repository files in a
// temporary directory. The panel's repository file comes signed from a
// loopback server.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/gotext.h"
#include "install/repositories.h"
#include "settings/build_settings.h"
#include "support/http_server.h"
#include "support/recording_runner.h"
#include "support/signing.h"
#include "support/step_calls.h"
#include "support/temp_dir.h"

namespace zelvora::install {
namespace {

using testing::Call;
using testing::CheckCalls;
using testing::Failed;
using ::testing::HasSubstr;
using testing::Installed;
using ::testing::IsEmpty;
using testing::kRpmLine;
using testing::ReadFile;
using testing::RecordingRunner;
using ::testing::StartsWith;
using testing::StreamFailed;
using testing::TempDir;

const std::string kInstallFailed = "Failed to install dependencies: ";
const std::string kPluginInstall = "dnf --assumeyes install dnf-plugins-core";

// The calls that keep the libguestfs packages out of `repo`, with the plugin
// that saves the setting installed first when rpm does not list it.
std::vector<Call> ExcludeCalls(const std::string& repo, bool plugin_installed) {
  const std::string save =
      "dnf --assumeyes config-manager --save --setopt=*.exclude=libguestfs* perl-Sys-Guestfs* "
      "virt-v2v* " +
      repo;
  std::vector<Call> calls = {
      {kRpmLine,
       "Failed to check if package \"dnf-plugins-core\" is installed: failed to get list of rpm "
       "packages: " +
           Failed(kRpmLine)}};
  if (!plugin_installed)
    calls.push_back({kPluginInstall, kInstallFailed + StreamFailed(kPluginInstall)});
  calls.push_back({save, StreamFailed(save)});
  return calls;
}

// rpm's answer with the plugin present or missing (a longer name is another package).
testing::Answers PluginAnswer(bool plugin_installed) {
  return {{kRpmLine, plugin_installed ? Installed({"bash", "dnf-plugins-core"})
                                      : Installed({"bash", "dnf-plugins-core-extra"})}};
}

std::vector<Call> Join(std::vector<Call> first, const std::vector<Call>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(RecordedRepositoriesTest, SystemRepositories) {
  if (SkipDependenciesInstall()) GTEST_SKIP() << "this host skips the package installations";
  struct Case {
    Status (*step)(proc::Runner&);
    std::string os_repos_package;
  };
  const Case cases[] = {
      {InstallSystemRepositoriesCentOs8, "centos-linux-repos"},
      {InstallSystemRepositoriesCentOsStream8, "centos-stream-repos"},
      {InstallSystemRepositoriesAlmaLinux8, "almalinux-release"},
  };
  for (const Case& c : cases) {
    for (const bool plugin : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, plugin installed: {}", c.os_repos_package, plugin));
      const std::string install =
          fmt::format("dnf --assumeyes install {} epel-release", c.os_repos_package);
      CheckCalls(c.step, PluginAnswer(plugin),
                 Join({{install, kInstallFailed + StreamFailed(install)}},
                      ExcludeCalls("appstream", plugin)));
    }
  }
}

// The libguestfs repository file in a temporary directory.
struct RepoDir {
  RepoDir() { files.libguestfs_repo = dir.Join("libguestfs-brumo.repo"); }
  TempDir dir;
  RepositoryFiles files;
};

TEST(RecordedRepositoriesTest, KVMRepositories) {
  if (SkipDependenciesInstall()) GTEST_SKIP() << "this host skips the package installations";
  const std::string install = "dnf --assumeyes install centos-release-advanced-virtualization";
  const std::string disable = "dnf --assumeyes module disable virt";
  for (const bool plugin : {true, false}) {
    SCOPED_TRACE(fmt::format("plugin installed: {}", plugin));
    CheckCalls(
        [](proc::Runner& runner) {
          RepoDir repo;
          return InstallKVMRepositoriesWith(runner, repo.files);
        },
        PluginAnswer(plugin),
        Join({{install, kInstallFailed + StreamFailed(install)},
              {disable, "failed to disable module \"virt\": " + StreamFailed(disable)}},
             ExcludeCalls("centos-advanced-virtualization", plugin)));
  }

  // The repository file is written last, whole, with a final line feed; one
  // that cannot be written fails the step after every call.
  RepoDir repo;
  RecordingRunner runner;
  runner.On(kRpmLine, Installed({"dnf-plugins-core"}));
  ASSERT_TRUE(InstallKVMRepositoriesWith(runner, repo.files));
  EXPECT_EQ(ReadFile(repo.files.libguestfs_repo), kLibguestfsRepoFileLines + "\n");
  EXPECT_THAT(ReadFile(repo.files.libguestfs_repo),
              HasSubstr(fmt::format("baseurl={}/centos/$releasever/noarch\nenabled=1\ngpgcheck=1\n"
                                    "gpgkey={}\n",
                                    settings::kLibguestfsBaseUrl, settings::kLibguestfsGpgKeyUrl)));

  repo.files.libguestfs_repo = repo.dir.Join("missing/libguestfs-brumo.repo");
  RecordingRunner unwritable;
  unwritable.On(kRpmLine, Installed({"dnf-plugins-core"}));
  const Status done = InstallKVMRepositoriesWith(unwritable, repo.files);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().message(), StartsWith("failed to write repository configuration to " +
                                                 repo.files.libguestfs_repo + ": "));
  EXPECT_EQ(unwritable.Lines(), runner.Lines());
}

TEST(RecordedRepositoriesTest, LibguestfsAlmaLinux) {
  if (SkipDependenciesInstall()) GTEST_SKIP() << "this host skips the package installations";
  const std::string disable = "dnf --assumeyes module disable virt";
  const std::string install = "dnf --assumeyes install libguestfs-* libguestfs perl-Sys-Guestfs";
  CheckCalls(
      [](proc::Runner& runner) {
        RepoDir repo;
        return InstallLibguestfsAlmaLinuxWith(runner, repo.files);
      },
      {},
      {{disable, "failed to disable module \"virt\": " + StreamFailed(disable)},
       {install, kInstallFailed + StreamFailed(install)}});

  // The repository file comes first: an earlier one is replaced, and one that
  // cannot be written stops the step before any call.
  RepoDir repo;
  repo.dir.WriteFile("libguestfs-brumo.repo", "[old]\n");
  RecordingRunner runner;
  ASSERT_TRUE(InstallLibguestfsAlmaLinuxWith(runner, repo.files));
  EXPECT_EQ(ReadFile(repo.files.libguestfs_repo), kLibguestfsRepoFileLines + "\n");

  repo.files.libguestfs_repo = repo.dir.Join("missing/libguestfs-brumo.repo");
  RecordingRunner unwritable;
  const Status done = InstallLibguestfsAlmaLinuxWith(unwritable, repo.files);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().message(), StartsWith("failed to write repository configuration to " +
                                                 repo.files.libguestfs_repo + ": "));
  EXPECT_THAT(unwritable.Lines(), IsEmpty());
}

constexpr std::string_view kPanelRepo = "[kadrimoor]\nbaseurl=http://127.0.0.1/php7/\n";

constexpr std::string_view kManifestPath = "/zelvoraphp7/release.manifest";

// Serves the panel's repository file, and the release manifest `manifest`.
testing::HttpServer PanelRepoServer(std::string manifest) {
  return testing::HttpServer(
      [manifest](const testing::HttpRequest& req, testing::HttpConnection& c) {
        if (req.target == kPanelRepoUrlPath) {
          c.Write(testing::HttpResponse(200, "OK", kPanelRepo));
        } else if (req.target == kManifestPath) {
          c.Write(testing::HttpResponse(200, "OK", manifest));
        } else {
          c.Write(testing::HttpResponse(404, "Not Found", ""));
        }
      });
}

// The repository files of a test: the panel's in `dir`, from `server`, listed
// in the manifest that server publishes, with the serial kept in `dir`.
RepositoryFiles PanelRepoFiles(const TempDir& dir, const testing::HttpServer& server) {
  return {.panel_repo = dir.Join("kadrimoor.repo"),
          .repo_base_url = server.Url(""),
          .manifest = {.url = server.Url(kManifestPath), .serial_file = dir.Join("serial")}};
}

TEST(RecordedRepositoriesTest, PanelRepository) {
  const std::string manifest =
      testing::SignManifest({.files = {{std::string(kPanelRepoUrlPath), std::string(kPanelRepo)}}});
  testing::HttpServer server = PanelRepoServer(manifest);
  const std::string clean = "dnf --assumeyes clean all";
  const std::string install = "dnf --assumeyes install zelvora-release";
  CheckCalls(
      [&server](proc::Runner& runner) {
        TempDir dir;
        const Status done = InstallZelvoraYumReposWith(runner, PanelRepoFiles(dir, server));
        EXPECT_EQ(ReadFile(dir.Join("kadrimoor.repo")), kPanelRepo);
        return done;
      },
      {},
      {{clean, "Failed to clean Dnf/Yum cached data: " + StreamFailed(clean)},
       {install, "failed to install dependencies: " + StreamFailed(install)}});

  // A file whose manifest is signed with another key is not put in place, and
  // dnf is not run.
  testing::HttpServer forged = PanelRepoServer(testing::SignManifest(
      {.files = {{std::string(kPanelRepoUrlPath), std::string(kPanelRepo)}}}, "other-test.key"));
  TempDir dir;
  const std::string path = dir.WriteFile("kadrimoor.repo", "[earlier]\n");
  RecordingRunner runner;
  const Status done = InstallZelvoraYumReposWith(runner, PanelRepoFiles(dir, forged));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            fmt::format("Failed to download file kadrimoor.repo: failed to verify release manifest "
                        "{}: signature does not match",
                        gotext::Quote(forged.Url(kManifestPath))));
  EXPECT_EQ(ReadFile(path), "[earlier]\n");
  EXPECT_THAT(runner.Lines(), IsEmpty());
}

}  // namespace
}  // namespace zelvora::install
