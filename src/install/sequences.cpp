#include "install/sequences.h"

#include <fmt/format.h>

#include <string_view>

#include "host/accounts.h"
#include "install/auth_data.h"
#include "install/host_config.h"
#include "install/layout.h"
#include "install/packages.h"
#include "install/panel_software.h"
#include "install/reports.h"
#include "install/repositories.h"
#include "pkgmgr/dnf.h"

namespace zelvora::install {
namespace {

// The management-node sequences arrive with the database steps; until then a
// chosen management-node profile stops here instead of pretending to install.
Status NotAvailableYet(std::string_view profile_tech_name) {
  return Fail(fmt::format("installing the \"{}\" profile is not available in this build yet",
                          profile_tech_name));
}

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

const std::vector<Sequence>& Sequences() {
  static const std::vector<Sequence> sequences = {KvmSequence(KvmVariant::kCentOs8),
                                                  KvmSequence(KvmVariant::kCentOsStream8),
                                                  KvmSequence(KvmVariant::kAlmaLinux8)};
  return sequences;
}

}  // namespace

std::span<const Sequence> InstallationSequences() { return Sequences(); }

Status InstallOnCentOs8KVM() { return RunSequence(Sequences()[0]); }
Status InstallOnCentOsStream8MN() { return NotAvailableYet("centos-stream-8-mn"); }
Status InstallOnCentOsStream8KVM() { return RunSequence(Sequences()[1]); }
Status InstallOnAlmaLinux8KVM() { return RunSequence(Sequences()[2]); }
Status InstallOnAlmaLinux8MN() { return NotAvailableYet("almalinux-8-mn"); }

}  // namespace zelvora::install
