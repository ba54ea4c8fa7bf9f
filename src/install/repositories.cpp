/*
 * Sets up the package sources that the later steps install from: the system's, those for KVM and
 * libguestfs, and the panel's own. Each step stops at its first failure and returns it, leaving
 * what was already done in place. The first three steps do nothing and report success when the
 * skip marker exists; the panel's repository step does not look at the marker. Within a step the
 * order matters, since exclusions, module state and repository files decide where dnf takes the
 * packages from.
 */
#include "install/repositories.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "fs/files.h"
#include "install/identity.h"
#include "install/panel_software.h"
#include "logger/logger.h"
#include "pkgmgr/dnf.h"
#include "release/signed_file.h"
#include "settings/build_settings.h"

namespace zelvora::install {
namespace {

constexpr std::string_view kVirtModule = "virt";

void Progress(std::string_view line) { logger::Get().log.Info(line); }

// `failure` goes in front of dnf's own error, so the operator reads which step failed and then
// why.
Status InstallPackages(proc::Runner& runner, const std::vector<std::string>& packages,
                       std::string_view failure) {
  if (Status done = pkgmgr::DnfInstall(runner, packages); !done)
    return WrapFail(failure, done.error());
  return {};
}

Status WriteLibguestfsRepoFile(const NodeState& state) {
  if (Status done = fs::WriteLines(state.Path(kLibguestfsRepoFile), {kLibguestfsRepoFileLines});
      !done) {
    return WrapFail(
        fmt::format("failed to write repository configuration to {}", kLibguestfsRepoFile),
        done.error());
  }
  return {};
}

Status DisableVirtModule(proc::Runner& runner) {
  if (Status done = pkgmgr::DnfModuleDisable(runner, kVirtModule); !done) {
    return WrapFail(fmt::format("failed to disable module {}", gotext::Quote(kVirtModule)),
                    done.error());
  }
  return {};
}

}  // namespace

// fmt fills {0} with the base address and {1} with the key's address, each used twice. $releasever
// and $basearch mean nothing to fmt and stay in the text for dnf to expand. gpgcheck=1 has dnf
// check the packages against the key.
const std::string kLibguestfsRepoFileLines = fmt::format(
    "[libguestfs-brumo]\n"
    "name=Libguestfs-Brumo\n"
    "baseurl={0}/centos/$releasever/$basearch\n"
    "enabled=1\n"
    "gpgcheck=1\n"
    "gpgkey={1}\n"
    "\n"
    "[libguestfs-brumo-noarch]\n"
    "name=Libguestfs-Brumo-noarch\n"
    "baseurl={0}/centos/$releasever/noarch\n"
    "enabled=1\n"
    "gpgcheck=1\n"
    "gpgkey={1}",
    settings::kLibguestfsBaseUrl, settings::kLibguestfsGpgKeyUrl);

// Excluded from appstream and from the advanced virtualization repository, so that dnf cannot take
// these packages from either and is left with other sources, such as the repository file written
// here.
const std::vector<std::string> kExcludedPackages = {"libguestfs*", "perl-Sys-Guestfs*",
                                                    "virt-v2v*"};

// Only the marker's presence counts; its content is not read.
bool SkipDependenciesInstall(const NodeState& state) {
  return fs::Exists(state.Path(kSkipDependenciesMarker));
}

// The OS's repository package and EPEL, then the libguestfs packages kept out
// of appstream.
Status InstallSystemRepositories(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  proc::Runner& runner = state.runner;
  Progress("** Configuring System Repositories");
  if (Status done = InstallPackages(
          runner,
          {std::string(state.distribution.repositories_package), std::string(kEpelReleasePackage)},
          "Failed to install dependencies");
      !done) {
    return done;
  }
  return pkgmgr::DnfExcludePackages(runner, "appstream", kExcludedPackages);
}

// The release package comes first because it brings the repository that the exclusion below names.
Status InstallKVMRepositories(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  proc::Runner& runner = state.runner;
  Progress("** Configuring KVM Repositories");
  if (Status done = InstallPackages(runner, {"centos-release-advanced-virtualization"},
                                    "Failed to install dependencies");
      !done) {
    return done;
  }
  // While a module is active, dnf hides packages of the same names from ordinary repositories.
  // With virt left on, the libguestfs packages of the added repository could not be chosen.
  if (Status done = DisableVirtModule(runner); !done) return done;
  if (Status done =
          pkgmgr::DnfExcludePackages(runner, "centos-advanced-virtualization", kExcludedPackages);
      !done) {
    return done;
  }
  return WriteLibguestfsRepoFile(state);
}

Status InstallLibguestfs(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  proc::Runner& runner = state.runner;
  Progress("** Installing libguestfs");
  // Both the repository file and the disabled module must be in place before the install, which
  // would otherwise not see the packages meant here.
  if (Status done = WriteLibguestfsRepoFile(state); !done) return done;
  if (Status done = DisableVirtModule(runner); !done) return done;
  return InstallPackages(runner, {"libguestfs-*", "libguestfs", "perl-Sys-Guestfs"},
                         "Failed to install dependencies");
}

// The repository file decides where dnf, as root, takes the panel's packages
// from: it is checked against its signature like the release archives, and
// put in place only then.
Status InstallZelvoraYumRepos(NodeState& state) {
  proc::Runner& runner = state.runner;
  Progress(fmt::format("** Installing {} yum repos", kProductName));
  const std::string url = fmt::format("{}{}", state.repo_base_url, kPanelRepoUrlPath);
  constexpr std::string_view kFailure = "Failed to download file kadrimoor.repo";
  // Fetched before the repository file, because the download below is checked against it; if it is
  // refused, nothing is written to the repository's path.
  auto manifest = release::FetchManifest(ReleaseManifest(state), release::ArchiveDownloadOptions());
  if (!manifest) return WrapFail(kFailure, manifest.error());
  if (Status done = release::DownloadSignedFile(state.Path(kPanelRepoFile), url, *manifest,
                                                release::kMaxRepositoryFileBytes);
      !done) {
    return WrapFail(kFailure, done.error());
  }
  // Metadata cached before the new file was in place could still steer dnf, so it is dropped
  // before the first package is installed from that repository.
  Progress("Cleaning Dnf/Yum cache");
  if (Status done = pkgmgr::DnfClean(runner, {"all"}); !done) {
    return WrapFail("Failed to clean Dnf/Yum cached data", done.error());
  }
  return InstallPackages(runner, {"zelvora-release"}, "failed to install dependencies");
}

}  // namespace zelvora::install
