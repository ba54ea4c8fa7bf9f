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
#include "install/node_state.h"

namespace zelvora::install {

inline constexpr std::string_view kSkipDependenciesMarker = "/root/skip_dependencies_install";

// True when the marker's status can be read (a file, a directory, a link to
// something that exists); anything else counts as absent.
bool SkipDependenciesInstall(const NodeState& state);

// Installed with each OS's own repository package.
inline constexpr std::string_view kEpelReleasePackage = "epel-release";

inline constexpr std::string_view kLibguestfsRepoFile = "/etc/yum.repos.d/libguestfs-brumo.repo";
inline constexpr std::string_view kPanelRepoFile = "/etc/yum.repos.d/kadrimoor.repo";
inline constexpr std::string_view kPanelRepoUrlPath = "/php7/centos/kadrimoor.repo";

// The libguestfs repository file, written as one text with a final line feed.
extern const std::string kLibguestfsRepoFileLines;

// Packages that must not come from the OS's or the virtualization repository.
extern const std::vector<std::string> kExcludedPackages;

// The OS's repository package (state.distribution's) and EPEL's.
Status InstallSystemRepositories(NodeState& state);
Status InstallKVMRepositories(NodeState& state);
Status InstallLibguestfs(NodeState& state);
// The panel's repository file from state.repo_base_url, listed in the release
// manifest of state.files_base_url.
Status InstallZelvoraYumRepos(NodeState& state);

}  // namespace zelvora::install
