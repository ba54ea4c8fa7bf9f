// The repository steps through a recording runner: the dnf calls in order
// with the plugin that saves the exclude setting present or missing, the
// failure of each call in the step's words, and the repository files in a
// host's tree below a temporary directory. The panel's repository file comes signed from a
// loopback server.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/gotext.h"
#include "install/host_tree.h"
#include "install/identity.h"
#include "install/packages.h"
#include "install/profiles.h"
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

// The repository directory of a host's tree.
struct RepoDir {
  RepoDir() { tree.Dir("/etc/yum.repos.d"); }
  std::string RepoFile() const { return tree.Path(kLibguestfsRepoFile); }
  testing::HostTree tree;
};

// The step on a fresh tree, reading the distribution's data.
testing::StepRun OnFreshTree(Status (*step)(NodeState&), const Distribution& distribution = {}) {
  return [step, distribution](proc::Runner& runner) {
    const RepoDir repo;
    NodeState state = repo.tree.State(runner);
    state.distribution = distribution;
    return step(state);
  };
}

TEST(RecordedRepositoriesTest, SystemRepositories) {
  struct Case {
    std::string_view profile;
    std::string os_repos_package;
  };
  const Case cases[] = {
      {"centos-8-sn-kvm", "centos-linux-repos"},
      {"centos-stream-8-mn", "centos-stream-repos"},
      {"almalinux-8-sn-kvm", "almalinux-release"},
  };
  for (const Case& c : cases) {
    const OsProfile* profile = FindProfile(c.profile);
    ASSERT_NE(profile, nullptr) << c.profile;
    for (const bool plugin : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, plugin installed: {}", c.os_repos_package, plugin));
      const std::string install =
          fmt::format("dnf --assumeyes install {} epel-release", c.os_repos_package);
      CheckCalls(OnFreshTree(InstallSystemRepositories, profile->sequence.distribution),
                 PluginAnswer(plugin),
                 Join({{install, kInstallFailed + StreamFailed(install)}},
                      ExcludeCalls("appstream", plugin)));
    }
  }
}

TEST(RecordedRepositoriesTest, KVMRepositories) {
  const std::string install = "dnf --assumeyes install centos-release-advanced-virtualization";
  const std::string disable = "dnf --assumeyes module disable virt";
  for (const bool plugin : {true, false}) {
    SCOPED_TRACE(fmt::format("plugin installed: {}", plugin));
    CheckCalls(OnFreshTree(InstallKVMRepositories), PluginAnswer(plugin),
               Join({{install, kInstallFailed + StreamFailed(install)},
                     {disable, "failed to disable module \"virt\": " + StreamFailed(disable)}},
                    ExcludeCalls("centos-advanced-virtualization", plugin)));
  }

  // The repository file is written last, whole, with a final line feed; one
  // that cannot be written fails the step after every call.
  RepoDir repo;
  RecordingRunner runner;
  runner.On(kRpmLine, Installed({"dnf-plugins-core"}));
  NodeState state = repo.tree.State(runner);
  ASSERT_TRUE(InstallKVMRepositories(state));
  EXPECT_EQ(ReadFile(repo.RepoFile()), kLibguestfsRepoFileLines + "\n");
  EXPECT_THAT(ReadFile(repo.RepoFile()),
              HasSubstr(fmt::format("baseurl={}/centos/$releasever/noarch\nenabled=1\ngpgcheck=1\n"
                                    "gpgkey={}\n",
                                    settings::kLibguestfsBaseUrl, settings::kLibguestfsGpgKeyUrl)));

  std::filesystem::remove_all(repo.tree.Path("/etc/yum.repos.d"));
  RecordingRunner unwritable;
  unwritable.On(kRpmLine, Installed({"dnf-plugins-core"}));
  NodeState unwritable_state = repo.tree.State(unwritable);
  const Status done = InstallKVMRepositories(unwritable_state);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().message(),
              StartsWith(fmt::format("failed to write repository configuration to {}: ",
                                     kLibguestfsRepoFile)));
  EXPECT_EQ(unwritable.Lines(), runner.Lines());
}

TEST(RecordedRepositoriesTest, LibguestfsAlmaLinux) {
  const std::string disable = "dnf --assumeyes module disable virt";
  const std::string install = "dnf --assumeyes install libguestfs-* libguestfs perl-Sys-Guestfs";
  CheckCalls(OnFreshTree(InstallLibguestfs), {},
             {{disable, "failed to disable module \"virt\": " + StreamFailed(disable)},
              {install, kInstallFailed + StreamFailed(install)}});

  // The repository file comes first: an earlier one is replaced, and one that
  // cannot be written stops the step before any call.
  RepoDir repo;
  repo.tree.Write(kLibguestfsRepoFile, "[old]\n");
  RecordingRunner runner;
  NodeState state = repo.tree.State(runner);
  ASSERT_TRUE(InstallLibguestfs(state));
  EXPECT_EQ(ReadFile(repo.RepoFile()), kLibguestfsRepoFileLines + "\n");

  std::filesystem::remove_all(repo.tree.Path("/etc/yum.repos.d"));
  RecordingRunner unwritable;
  NodeState unwritable_state = repo.tree.State(unwritable);
  const Status done = InstallLibguestfs(unwritable_state);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().message(),
              StartsWith(fmt::format("failed to write repository configuration to {}: ",
                                     kLibguestfsRepoFile)));
  EXPECT_THAT(unwritable.Lines(), IsEmpty());
}

// While the skip marker can be looked at (a file, a directory, a link to
// something), the package steps run nothing and succeed; a link leading nowhere
// is no marker.
TEST(RecordedRepositoriesTest, SkipMarkerLeavesThePackageWorkOut) {
  using Step = Status (*)(NodeState&);
  const Step steps[] = {
      InstallSystemRepositories,  InstallKVMRepositories, InstallLibguestfs,
      InstallDependenciesCentOs8, InstallKVMDependencies, InstallMNDependenciesCentOs8,
      InstallIptablesCentOs8,     InstallSlaveStack,      InstallMNStack};
  // The steps that read a distribution's data read a compute node's.
  const Sequence& kvm_node = FindProfile("almalinux-8-sn-kvm")->sequence;
  struct Marker {
    const char* name;
    void (*lay)(const testing::HostTree& tree);
    bool skips;
  };
  const Marker markers[] = {
      {"file", [](const testing::HostTree& t) { t.Write(kSkipDependenciesMarker, ""); }, true},
      {"directory", [](const testing::HostTree& t) { t.Dir(kSkipDependenciesMarker); }, true},
      {"link to a file",
       [](const testing::HostTree& t) {
         std::filesystem::create_symlink(t.Write("/etc/os-release", ""),
                                         t.Path(kSkipDependenciesMarker));
       },
       true},
      {"link leading nowhere",
       [](const testing::HostTree& t) {
         std::filesystem::create_symlink(t.Path("/nowhere"), t.Path(kSkipDependenciesMarker));
       },
       false},
  };
  for (const Marker& marker : markers) {
    SCOPED_TRACE(marker.name);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(i);
      const RepoDir repo;
      repo.tree.Dir("/root");
      marker.lay(repo.tree);
      RecordingRunner runner;
      NodeState state = repo.tree.State(runner);
      state.distribution = kvm_node.distribution;
      const Status done = steps[i](state);
      if (marker.skips) {
        EXPECT_TRUE(done) << done.error().message();
        EXPECT_THAT(runner.Lines(), IsEmpty());
      } else {
        EXPECT_THAT(runner.Lines(), ::testing::Not(IsEmpty()));
      }
    }
  }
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

// A host's tree with the directories of the repository file and of the
// release serial; `server` serves both the repository and the release files.
struct PanelRepoHost {
  PanelRepoHost() {
    tree.Dir("/etc/yum.repos.d");
    tree.Dir(kJournalDir);
  }
  NodeState State(proc::Runner& runner, const testing::HttpServer& server) const {
    NodeState state = tree.State(runner);
    state.repo_base_url = server.Url("");
    state.files_base_url = server.Url("");
    return state;
  }
  testing::HostTree tree;
};

TEST(RecordedRepositoriesTest, PanelRepository) {
  const std::string manifest =
      testing::SignManifest({.files = {{std::string(kPanelRepoUrlPath), std::string(kPanelRepo)}}});
  testing::HttpServer server = PanelRepoServer(manifest);
  const std::string clean = "dnf --assumeyes clean all";
  const std::string install = "dnf --assumeyes install zelvora-release";
  CheckCalls(
      [&server](proc::Runner& runner) {
        const PanelRepoHost host;
        NodeState state = host.State(runner, server);
        const Status done = InstallZelvoraYumRepos(state);
        EXPECT_EQ(ReadFile(host.tree.Path(kPanelRepoFile)), kPanelRepo);
        return done;
      },
      {},
      {{clean, "Failed to clean Dnf/Yum cached data: " + StreamFailed(clean)},
       {install, "failed to install dependencies: " + StreamFailed(install)}});

  // A file whose manifest is signed with another key is not put in place, and
  // dnf is not run.
  testing::HttpServer forged = PanelRepoServer(testing::SignManifest(
      {.files = {{std::string(kPanelRepoUrlPath), std::string(kPanelRepo)}}}, "other-test.key"));
  const PanelRepoHost host;
  const std::string path = host.tree.Write(kPanelRepoFile, "[earlier]\n");
  RecordingRunner runner;
  NodeState state = host.State(runner, forged);
  const Status done = InstallZelvoraYumRepos(state);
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
