#include "install/sequences.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "base/text.h"
#include "db/schema.h"
#include "fs/pending_file.h"
#include "host/accounts.h"
#include "host/network.h"
#include "install/auth_data.h"
#include "install/db_configure.h"
#include "install/db_engine.h"
#include "install/db_post_install.h"
#include "install/host_config.h"
#include "install/identity.h"
#include "install/layout.h"
#include "install/packages.h"
#include "install/panel_software.h"
#include "install/reports.h"
#include "install/repositories.h"
#include "pkgmgr/dnf.h"

namespace zelvora::install {
namespace {

Status CreateVersionFiles8(NodeState& state) { return CreateVersionFiles(state, "8"); }

// The marker's presence is the whole message, so whatever an earlier run left
// in it goes.
Status CreateUseOpensslMarker(NodeState& state) {
  return fs::RewriteFile(state.Path(kUseOpensslMarker), "", 0666);
}

Status AddPanelAccount(NodeState& state) {
  return host::AddLinuxUser(state.runner, kPanelAccount, kPanelHome, kPanelShell, state.root);
}

Status EnablePowertools(NodeState& state) {
  return pkgmgr::DnfEnableRepo(state.runner, "powertools");
}
Status EnableEpel(NodeState& state) { return pkgmgr::DnfEnableRepo(state.runner, "epel"); }

Status KeepAuthData(NodeState& state) {
  auto auth = PrepareAuthData(state);
  if (!auth) return Fail(auth.error());
  state.auth = std::move(*auth);
  return {};
}

// A resumed installation that skips the step reads the pair it wrote.
Status RecoverAuthData(NodeState& state) {
  auto auth = ReadAuthData(state);
  if (!auth) return Fail(auth.error());
  state.auth = std::move(*auth);
  return {};
}

Status KeepManagementNodeAddress(NodeState& state) {
  auto address = DbPostInstallationChanges(state);
  if (!address) return Fail(address.error());
  state.mn_ip = std::move(*address);
  return {};
}

// The address the database step stored, found again the way it found it.
Status RecoverManagementNodeAddress(NodeState& state) {
  auto address = host::GetOutboundIP();
  if (!address) {
    return Fail(fmt::format("Failed to get IP-address of the MN: {}", address.error().message()));
  }
  state.mn_ip = std::move(*address);
  return {};
}

Status ApplyInitialSchema(NodeState& state) {
  return db::DbApplyInitialSchema(state.database, state.root);
}

std::string KvmCompleted(const NodeState& state) {
  return KvmReportText(state.auth.auth_id, state.auth.auth_key);
}
std::string MnCompleted(const NodeState& state) { return MnReportText(state.mn_ip); }

constexpr std::string_view kFailedToInstall = "Failed to install ";
constexpr std::string_view kRepositories = " repositories";
constexpr std::string_view kFailedToCreateFile = "Failed to create file ";

// The rows of the steps, each declared once.
constexpr SequenceStep kCreateDirectories = {StepId::kCreateDirectories, CreateDirectories,
                                             "Failed to create directories"};
constexpr SequenceStep kCreateVersionFiles = {StepId::kCreateVersionFiles, CreateVersionFiles8,
                                              "Failed to write OS-version to file"};
constexpr SequenceStep kCreateUseOpensslMarker = {
    StepId::kCreateUseOpensslMarker, CreateUseOpensslMarker,
    JoinedText<kFailedToCreateFile, kUseOpensslMarker>::kValue};
constexpr SequenceStep kDisableSelinux = {StepId::kDisableSelinux, DisableSelinux,
                                          "Failed to disable Selinux"};
constexpr SequenceStep kAddLinuxUser = {StepId::kAddLinuxUser, AddPanelAccount,
                                        "Failed to create system user"};
constexpr SequenceStep kCentOs8Repositories = {StepId::kInstallSystemRepositoriesCentOs8,
                                               InstallSystemRepositoriesCentOs8,
                                               "Failed to install repositories"};
constexpr SequenceStep kCentOsStream8Repositories = {
    StepId::kInstallSystemRepositoriesCentOsStream8, InstallSystemRepositoriesCentOsStream8,
    "Failed to install repositories"};
constexpr SequenceStep kAlmaLinux8Repositories = {StepId::kInstallSystemRepositoriesAlmaLinux8,
                                                  InstallSystemRepositoriesAlmaLinux8,
                                                  "Failed to install repositories"};
constexpr SequenceStep kEnablePowertools = {StepId::kEnablePowertools, EnablePowertools,
                                            "Failed to enable repository PowerTools"};
constexpr SequenceStep kEnableEpel = {StepId::kEnableEpel, EnableEpel,
                                      "Failed to enable repository EPEL"};
constexpr SequenceStep kInstallDependencies = {StepId::kInstallDependenciesCentOs8,
                                               InstallDependenciesCentOs8,
                                               "Failed to install dependencies"};
constexpr SequenceStep kInstallMnDependencies = {StepId::kInstallMNDependenciesCentOs8,
                                                 InstallMNDependenciesCentOs8,
                                                 "Failed to install MN dependencies"};
constexpr SequenceStep kInstallKvmRepositories = {
    StepId::kInstallKVMRepositories, InstallKVMRepositories, "failed to install KVM-repositories"};
constexpr SequenceStep kInstallKvmDependenciesCentOs8 = {StepId::kInstallKVMDependenciesCentOs8,
                                                         InstallKVMDependenciesCentOs8,
                                                         "Failed to install KVM dependencies"};
constexpr SequenceStep kInstallKvmDependenciesAlmaLinux = {StepId::kInstallKVMDependenciesAlmaLinux,
                                                           InstallKVMDependenciesAlmaLinux,
                                                           "Failed to install KVM dependencies"};
constexpr SequenceStep kInstallLibguestfsAlmaLinux = {StepId::kInstallLibguestfsAlmaLinux,
                                                      InstallLibguestfsAlmaLinux,
                                                      "failed to install libguestfs"};
constexpr SequenceStep kInstallPanelRepositories = {
    StepId::kInstallZelvoraYumRepos, InstallZelvoraYumRepos,
    JoinedText<kFailedToInstall, kProductName, kRepositories>::kValue};
constexpr SequenceStep kDisableLibvirtNetworking = {StepId::kDisableLibvirtNetworking,
                                                    DisableLibvirtNetworking,
                                                    "Failed to disable Libvirt networking"};
constexpr SequenceStep kConfigureFirewall = {StepId::kConfigureFirewall, ConfigureFirewall,
                                             "Failed to configure firewall"};
constexpr SequenceStep kInstallSlaveStack = {StepId::kInstallSlaveStack, InstallSlaveStack,
                                             "Failed to install slave node stack"};
// The operators' documentation quotes the same words for both node kinds.
constexpr SequenceStep kInstallMnStack = {StepId::kInstallMNStack, InstallMNStack,
                                          "Failed to install slave node stack"};
constexpr SequenceStep kConfigureDhcpd = {StepId::kConfigureDHCPD, ConfigureDHCPD,
                                          "Failed to configure DHCPD"};
constexpr SequenceStep kConfigureNetworking = {StepId::kConfigureNetworking, ConfigureNetworking,
                                               "Failed to configure networking"};
constexpr SequenceStep kInstallSlaveSoftware = {.id = StepId::kInstallSlaveSoftware,
                                                .run = InstallSlaveSoftware,
                                                .failure = "Failed to install slave node software",
                                                .group = StepId::kInstallSlaveSoftware,
                                                .relaxes = {.panel_installed = true}};
constexpr SequenceStep kPrepareAuthData = {StepId::kPrepareAuthData, KeepAuthData,
                                           "Failed to prepare authentication data",
                                           StepId::kPrepareAuthData, RecoverAuthData};
// The database steps, the panel's software among them, run again as one from
// the engine step, which moves a half-provisioned data directory aside.
constexpr StepId kDbGroup = StepId::kDbInstallEngine;
constexpr SequenceStep kDbInstallEngine = {.id = StepId::kDbInstallEngine,
                                           .run = DbInstallEngine,
                                           .failure = "Failed to install database engine",
                                           .group = kDbGroup,
                                           .relaxes = {.db_engine_installed = true}};
constexpr SequenceStep kDbConfigure = {StepId::kDbConfigure, DbConfigure,
                                       "Failed to configure database engine", kDbGroup};
// The schema and the post-installation changes fail with the same words; the
// inner message tells them apart.
constexpr SequenceStep kDbApplyInitialSchema = {StepId::kDbApplyInitialSchema, ApplyInitialSchema,
                                                "Failed to apply post-installation changes to DB",
                                                kDbGroup};
constexpr SequenceStep kInstallMnSoftware = {
    .id = StepId::kInstallMNSoftware,
    .run = InstallMNSoftware,
    .failure = "Failed to install management node software",
    .group = kDbGroup,
    .relaxes = {.panel_installed = true}};
constexpr SequenceStep kDbPostInstallationChanges = {
    StepId::kDbPostInstallationChanges, KeepManagementNodeAddress,
    "Failed to apply post-installation changes to DB", kDbGroup, RecoverManagementNodeAddress};

using Rows = std::span<const SequenceStep>;

// The tables, joined from fragments at compile time.
template <std::size_t... N>
constexpr auto Join(const std::array<SequenceStep, N>&... parts) {
  std::array<SequenceStep, (N + ...)> all{};
  std::size_t at = 0;
  for (Rows part : {Rows(parts)...}) {
    for (const SequenceStep& step : part) all[at++] = step;
  }
  return all;
}

template <typename... Step>
constexpr std::array<SequenceStep, sizeof...(Step)> Fragment(const Step&... steps) {
  return {steps...};
}

// Every node: the panel's directories and version files first, then SELinux
// off and the panel's account; after the system repositories, PowerTools,
// EPEL and the common packages.
constexpr auto kLayout = Fragment(kCreateDirectories, kCreateVersionFiles);
constexpr auto kHostAndAccount = Fragment(kDisableSelinux, kAddLinuxUser);
constexpr auto kCommonPackages = Fragment(kEnablePowertools, kEnableEpel, kInstallDependencies);

// A compute node's KVM packages: AlmaLinux 8 has its own.
constexpr auto kCentOsKvm = Fragment(kInstallKvmRepositories, kInstallKvmDependenciesCentOs8);
constexpr auto kAlmaLinuxKvm =
    Fragment(kInstallKvmDependenciesAlmaLinux, kInstallLibguestfsAlmaLinux);
constexpr auto kKvmTail = Fragment(kInstallPanelRepositories, kDisableLibvirtNetworking,
                                   kConfigureFirewall, kInstallSlaveStack, kConfigureDhcpd,
                                   kConfigureNetworking, kInstallSlaveSoftware, kPrepareAuthData);

// A management node: the OpenSSL marker after the version files, its own
// packages and stack, and the database steps around the panel's software.
constexpr auto kMnHead = Join(kLayout, Fragment(kCreateUseOpensslMarker), kHostAndAccount);
constexpr auto kMnTail = Join(Fragment(kInstallMnDependencies, kInstallPanelRepositories,
                                       kConfigureFirewall, kInstallMnStack),
                              Fragment(kDbInstallEngine, kDbConfigure, kDbApplyInitialSchema,
                                       kInstallMnSoftware, kDbPostInstallationChanges));

constexpr auto kCentOs8KvmSteps = Join(kLayout, kHostAndAccount, Fragment(kCentOs8Repositories),
                                       kCommonPackages, kCentOsKvm, kKvmTail);
constexpr auto kCentOsStream8KvmSteps =
    Join(kLayout, kHostAndAccount, Fragment(kCentOsStream8Repositories), kCommonPackages,
         kCentOsKvm, kKvmTail);
constexpr auto kAlmaLinux8KvmSteps =
    Join(kLayout, kHostAndAccount, Fragment(kAlmaLinux8Repositories), kCommonPackages,
         kAlmaLinuxKvm, kKvmTail);
constexpr auto kCentOsStream8MnSteps =
    Join(kMnHead, Fragment(kCentOsStream8Repositories), kCommonPackages, kMnTail);
constexpr auto kAlmaLinux8MnSteps =
    Join(kMnHead, Fragment(kAlmaLinux8Repositories), kCommonPackages, kMnTail);

}  // namespace

constexpr Sequence kCentOs8KvmSequence = {"InstallOnCentOs8KVM", PreChecksKVM, kCentOs8KvmSteps,
                                          KvmCompleted};
constexpr Sequence kCentOsStream8MnSequence = {"InstallOnCentOsStream8MN", PreChecksMN,
                                               kCentOsStream8MnSteps, MnCompleted};
constexpr Sequence kCentOsStream8KvmSequence = {"InstallOnCentOsStream8KVM", PreChecksKVM,
                                                kCentOsStream8KvmSteps, KvmCompleted};
constexpr Sequence kAlmaLinux8KvmSequence = {"InstallOnAlmaLinux8KVM", PreChecksKVM,
                                             kAlmaLinux8KvmSteps, KvmCompleted};
constexpr Sequence kAlmaLinux8MnSequence = {"InstallOnAlmaLinux8MN", PreChecksMN,
                                            kAlmaLinux8MnSteps, MnCompleted};

}  // namespace zelvora::install
