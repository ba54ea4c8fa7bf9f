// The package repositories of a node: the OS's own (with the libguestfs
// packages excluded from where they would otherwise come), the KVM and
// libguestfs repositories, and the panel's own repository file.
//
// While the skip marker exists, every step here but InstallZelvoraYumRepos
// does nothing and succeeds: an operator whose host already carries the
// packages skips the package work, and still gets the panel's repository.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/panel_software.h"
#include "proc/runner.h"
#include "release/manifest.h"
#include "settings/build_settings.h"

namespace zelvora::install {

inline constexpr std::string_view kSkipDependenciesMarker = "/root/skip_dependencies_install";

// True when the marker's status can be read (a file, a directory, a link to
// something that exists); anything else counts as absent.
bool SkipDependenciesInstall();

inline constexpr std::string_view kLibguestfsRepoFile = "/etc/yum.repos.d/libguestfs-brumo.repo";
inline constexpr std::string_view kPanelRepoFile = "/etc/yum.repos.d/kadrimoor.repo";
inline constexpr std::string_view kPanelRepoUrlPath = "/php7/centos/kadrimoor.repo";

// The libguestfs repository file, written as one text with a final line feed.
extern const std::string kLibguestfsRepoFileLines;

// Packages that must not come from the OS's or the virtualization repository.
extern const std::vector<std::string> kExcludedPackages;

Status InstallSystemRepositoriesCentOs8(proc::Runner& runner);
Status InstallSystemRepositoriesCentOsStream8(proc::Runner& runner);
Status InstallSystemRepositoriesAlmaLinux8(proc::Runner& runner);
Status InstallKVMRepositories(proc::Runner& runner);
Status InstallLibguestfsAlmaLinux(proc::Runner& runner);
Status InstallZelvoraYumRepos(proc::Runner& runner);

// Where the repository files go, the server the panel's comes from and the
// release manifest that lists it.
struct RepositoryFiles {
  std::string libguestfs_repo{kLibguestfsRepoFile};
  std::string panel_repo{kPanelRepoFile};
  std::string repo_base_url{settings::kRepoBaseUrl};
  release::ManifestSource manifest{ReleaseManifest()};
};

// The same steps with other files and server, for tests.
Status InstallKVMRepositoriesWith(proc::Runner& runner, const RepositoryFiles& files);
Status InstallLibguestfsAlmaLinuxWith(proc::Runner& runner, const RepositoryFiles& files);
Status InstallZelvoraYumReposWith(proc::Runner& runner, const RepositoryFiles& files);

}  // namespace zelvora::install
