#include "install/sequences.h"

#include <fmt/format.h>

#include <string_view>

#include "db/schema.h"
#include "fs/pending_file.h"
#include "host/accounts.h"
#include "install/auth_data.h"
#include "install/db_configure.h"
#include "install/db_engine.h"
#include "install/db_post_install.h"
#include "install/host_config.h"
#include "install/layout.h"
#include "install/packages.h"
#include "install/panel_software.h"
#include "install/reports.h"
#include "install/repositories.h"
#include "pkgmgr/dnf.h"

namespace zelvora::install {
namespace {

// Tells the panel that this node serves its pages over OpenSSL: the file's
// presence is the whole message, so whatever an earlier run left in it goes.
constexpr std::string_view kUseOpensslMarker = "/usr/local/zelvora/data/use_openssl";

// A step that needs nothing from the ones before it.
SequenceStep Step(std::string_view name, std::function<Status()> run, std::string failure) {
  return {name, [run = std::move(run)](NodeState&) { return run(); }, std::move(failure)};
}

enum class KvmVariant { kCentOs8, kCentOsStream8, kAlmaLinux8 };

// The compute-node sequences share all but the system repositories (one per
// distribution) and the KVM package steps (AlmaLinux 8 has its own).
Sequence KvmSequence(KvmVariant variant) {
  const bool alma = variant == KvmVariant::kAlmaLinux8;
  std::vector<SequenceStep> steps = {
      Step("CreateDirectories", CreateDirectories, "Failed to create directories"),
      Step(
          "CreateVersionFiles", [] { return CreateVersionFiles("8"); },
          "Failed to write OS-version to file"),
      Step("DisableSelinux", DisableSelinux, "Failed to disable Selinux"),
      Step(
          "AddLinuxUser",
          [] { return host::AddLinuxUser("zelvora", "/usr/local/zelvora", "/sbin/nologin"); },
          "Failed to create system user"),
  };
  switch (variant) {
    case KvmVariant::kCentOs8:
      steps.push_back(Step("InstallSystemRepositoriesCentOs8", InstallSystemRepositoriesCentOs8,
                           "Failed to install repositories"));
      break;
    case KvmVariant::kCentOsStream8:
      steps.push_back(Step("InstallSystemRepositoriesCentOsStream8",
                           InstallSystemRepositoriesCentOsStream8,
                           "Failed to install repositories"));
      break;
    case KvmVariant::kAlmaLinux8:
      steps.push_back(Step("InstallSystemRepositoriesAlmaLinux8",
                           InstallSystemRepositoriesAlmaLinux8, "Failed to install repositories"));
      break;
  }
  steps.push_back(Step(
      "DnfEnableRepo powertools", [] { return pkgmgr::DnfEnableRepo("powertools"); },
      "Failed to enable repository PowerTools"));
  steps.push_back(Step(
      "DnfEnableRepo epel", [] { return pkgmgr::DnfEnableRepo("epel"); },
      "Failed to enable repository EPEL"));
  steps.push_back(Step("InstallDependenciesCentOs8", InstallDependenciesCentOs8,
                       "Failed to install dependencies"));
  if (alma) {
    steps.push_back(Step("InstallKVMDependenciesAlmaLinux", InstallKVMDependenciesAlmaLinux,
                         "Failed to install KVM dependencies"));
    steps.push_back(Step("InstallLibguestfsAlmaLinux", InstallLibguestfsAlmaLinux,
                         "failed to install libguestfs"));
  } else {
    steps.push_back(Step("InstallKVMRepositories", InstallKVMRepositories,
                         "failed to install KVM-repositories"));
    steps.push_back(Step("InstallKVMDependenciesCentOs8", InstallKVMDependenciesCentOs8,
                         "Failed to install KVM dependencies"));
  }
  const std::vector<SequenceStep> tail = {
      Step("InstallZelvoraYumRepos", InstallZelvoraYumRepos,
           fmt::format("Failed to install {} repositories", "Zelvora")),
      Step("DisableLibvirtNetworking", DisableLibvirtNetworking,
           "Failed to disable Libvirt networking"),
      Step("ConfigureFirewall", ConfigureFirewall, "Failed to configure firewall"),
      Step("InstallSlaveStack", InstallSlaveStack, "Failed to install slave node stack"),
      Step("ConfigureDHCPD", ConfigureDHCPD, "Failed to configure DHCPD"),
      Step("ConfigureNetworking", ConfigureNetworking, "Failed to configure networking"),
      Step("InstallSlaveSoftware", InstallSlaveSoftware, "Failed to install slave node software"),
      {"PrepareAuthData",
       [](NodeState& state) -> Status {
         auto auth = PrepareAuthData();
         if (!auth) return Fail(auth.error());
         state.auth = std::move(*auth);
         return {};
       },
       "Failed to prepare authentication data"},
  };
  steps.insert(steps.end(), tail.begin(), tail.end());

  constexpr std::string_view kNames[] = {"InstallOnCentOs8KVM", "InstallOnCentOsStream8KVM",
                                         "InstallOnAlmaLinux8KVM"};
  constexpr std::string_view kProfiles[] = {"centos-8-sn-kvm", "centos-stream-8-sn-kvm",
                                            "almalinux-8-sn-kvm"};
  const auto index = static_cast<std::size_t>(variant);
  return {.name = kNames[index],
          .profile = kProfiles[index],
          .pre_checks = [] { return PreChecksKVM(); },
          .steps = std::move(steps),
          .completed =
              [](const NodeState& state) {
                KvmInstallationCompleted(state.auth.auth_id, state.auth.auth_key);
              }};
}

enum class MnVariant { kCentOsStream8, kAlmaLinux8 };

// The management-node sequences differ only in the system repositories.
Sequence MnSequence(MnVariant variant) {
  const bool alma = variant == MnVariant::kAlmaLinux8;
  std::vector<SequenceStep> steps = {
      Step("CreateDirectories", CreateDirectories, "Failed to create directories"),
      Step(
          "CreateVersionFiles", [] { return CreateVersionFiles("8"); },
          "Failed to write OS-version to file"),
      Step(
          "CreateUseOpensslMarker",
          [] { return fs::RewriteFile(std::string(kUseOpensslMarker), "", 0666); },
          fmt::format("Failed to create file {}", kUseOpensslMarker)),
      Step("DisableSelinux", DisableSelinux, "Failed to disable Selinux"),
      Step(
          "AddLinuxUser",
          [] { return host::AddLinuxUser("zelvora", "/usr/local/zelvora", "/sbin/nologin"); },
          "Failed to create system user"),
      alma ? Step("InstallSystemRepositoriesAlmaLinux8", InstallSystemRepositoriesAlmaLinux8,
                  "Failed to install repositories")
           : Step("InstallSystemRepositoriesCentOsStream8", InstallSystemRepositoriesCentOsStream8,
                  "Failed to install repositories"),
      Step(
          "DnfEnableRepo powertools", [] { return pkgmgr::DnfEnableRepo("powertools"); },
          "Failed to enable repository PowerTools"),
      Step(
          "DnfEnableRepo epel", [] { return pkgmgr::DnfEnableRepo("epel"); },
          "Failed to enable repository EPEL"),
      Step("InstallDependenciesCentOs8", InstallDependenciesCentOs8,
           "Failed to install dependencies"),
      Step("InstallMNDependenciesCentOs8", InstallMNDependenciesCentOs8,
           "Failed to install MN dependencies"),
      Step("InstallZelvoraYumRepos", InstallZelvoraYumRepos,
           fmt::format("Failed to install {} repositories", "Zelvora")),
      Step("ConfigureFirewall", ConfigureFirewall, "Failed to configure firewall"),
      // The operators' documentation quotes these words for both node kinds.
      Step("InstallMNStack", InstallMNStack, "Failed to install slave node stack"),
      Step("DbInstallEngine", DbInstallEngine, "Failed to install database engine"),
      Step("DbConfigure", DbConfigure, "Failed to configure database engine"),
      // The schema and the post-installation changes fail with the same words;
      // the inner message tells them apart.
      Step("DbApplyInitialSchema", db::DbApplyInitialSchema,
           "Failed to apply post-installation changes to DB"),
      Step("InstallMNSoftware", InstallMNSoftware, "Failed to install management node software"),
      {"DbPostInstallationChanges",
       [](NodeState& state) -> Status {
         auto address = DbPostInstallationChanges();
         if (!address) return Fail(address.error());
         state.mn_ip = std::move(*address);
         return {};
       },
       "Failed to apply post-installation changes to DB"},
  };
  return {.name = alma ? "InstallOnAlmaLinux8MN" : "InstallOnCentOsStream8MN",
          .profile = alma ? "almalinux-8-mn" : "centos-stream-8-mn",
          .pre_checks = [] { return PreChecksMN(); },
          .steps = std::move(steps),
          .completed = [](const NodeState& state) { MnInstallationCompleted(state.mn_ip); }};
}

const std::vector<Sequence>& Sequences() {
  static const std::vector<Sequence> sequences = {
      KvmSequence(KvmVariant::kCentOs8), MnSequence(MnVariant::kCentOsStream8),
      KvmSequence(KvmVariant::kCentOsStream8), KvmSequence(KvmVariant::kAlmaLinux8),
      MnSequence(MnVariant::kAlmaLinux8)};
  return sequences;
}

}  // namespace

std::span<const Sequence> InstallationSequences() { return Sequences(); }

Status InstallOnCentOs8KVM() { return RunSequence(Sequences()[0]); }
Status InstallOnCentOsStream8MN() { return RunSequence(Sequences()[1]); }
Status InstallOnCentOsStream8KVM() { return RunSequence(Sequences()[2]); }
Status InstallOnAlmaLinux8KVM() { return RunSequence(Sequences()[3]); }
Status InstallOnAlmaLinux8MN() { return RunSequence(Sequences()[4]); }

}  // namespace zelvora::install
