/*
 * Builds the installation tables at compile time, one for each supported pair of distribution and
 * node kind, for the runner to walk. Small functions adapt the real work to the signature a row
 * needs and store results in NodeState, where later steps and the report functions read them. Each
 * row ties such a function to its journal name, its failure words, its resume rules and what the
 * receipt records. Fragment and Join put rows together in the order they run, and a Distribution
 * supplies the names and packages that differ. A row's place matters as much as its content, since
 * steps depend on those above them and a group must stay together.
 */
#include "install/sequences.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "base/text.h"
#include "db/credentials.h"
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

// A row holds a plain function pointer that takes only the state, so the extra argument is fixed
// here.
Status CreateVersionFiles8(NodeState& state) { return CreateVersionFiles(state, "8"); }

// The marker's presence is the whole message, so whatever an earlier run left
// in it goes.
Status CreateUseOpensslMarker(NodeState& state) {
  return fs::RewriteFile(state.Path(kUseOpensslMarker), "", 0666);
}

Status AddPanelAccount(NodeState& state) {
  // Passes state.root on, so that the account's files are looked for under the same root as the
  // paths the steps open themselves.
  return host::AddLinuxUser(state.runner, kPanelAccount, kPanelHome, kPanelShell, state.root);
}

// The repository's name cannot be passed through a row's function pointer, so each repository has
// a function of its own.
Status EnablePowertools(NodeState& state) {
  return pkgmgr::DnfEnableRepo(state.runner, "powertools");
}
Status EnableEpel(NodeState& state) { return pkgmgr::DnfEnableRepo(state.runner, "epel"); }

// Stores the pair in the state only on success. KvmCompleted and the runner's report fields read
// it from there after the last step.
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

// The database step hands back the node's address, and this keeps it for MnCompleted, which has no
// other source for it.
Status KeepMnAddress(NodeState& state) {
  auto address = DbPostInstallationChanges(state);
  if (!address) return Fail(address.error());
  state.mn_ip = std::move(*address);
  return {};
}

// The address the database step stored, found again the way it found it.
Status RecoverMnAddress(NodeState& state) {
  auto address = host::GetOutboundIP();
  if (!address) {
    // Adds its own words because SkipDone puts only the row's failure text in front, and that text
    // speaks of post-installation changes, not of an address.
    return Fail(fmt::format("Failed to get IP-address of the MN: {}", address.error().message()));
  }
  state.mn_ip = std::move(*address);
  return {};
}

// Needs state.database filled by the time it runs. The row has no recover function; it belongs to
// the database group instead, so a resumed run repeats the engine and configure steps before
// coming here.
Status ApplyInitialSchema(NodeState& state) {
  return db::DbApplyInitialSchema(state.database, state.root);
}

// Called once the steps are over, so the pair is there whether KeepAuthData stored it in this run
// or RecoverAuthData read it back.
std::string KvmCompleted(const NodeState& state) {
  return KvmReportText(state.auth.auth_id, state.auth.auth_key);
}
std::string MnCompleted(const NodeState& state) { return MnReportText(state.mn_ip); }

// Pieces of failure texts, named so that JoinedText can take them as template arguments and join
// them at compile time. The spaces between words belong to the pieces: a trailing one here, a
// leading one in kRepositories.
constexpr std::string_view kFailedToInstall = "Failed to install ";
constexpr std::string_view kRepositories = " repositories";
constexpr std::string_view kFailedToCreateFile = "Failed to create file ";

// What the steps set up, for the receipt: the names come from the steps' own
// constants.
constexpr SetUpFile kPanelDirectories[] = {{kDataDir}, {kTmpDir}};
// The paths are picked by index, so a path added to kVersionFiles reaches the receipt only when it
// is added here as well. The SELinux and iptables lists below work the same way.
constexpr SetUpFile kVersionFileItems[] = {{kVersionFiles[0]}, {kVersionFiles[1]}};
constexpr SetUpFile kUseOpensslMarkerItems[] = {{kUseOpensslMarker}};
constexpr SetUpFile kSelinuxConfigItems[] = {{kSelinuxConfigs[0]}, {kSelinuxConfigs[1]}};
constexpr std::string_view kSystemRepositoryPackages[] = {kEpelReleasePackage};
constexpr SetUpFile kLibguestfsRepoItems[] = {{kLibguestfsRepoFile}};
constexpr SetUpFile kPanelRepoItems[] = {{kPanelRepoFile}};
// Takes element 0 of kIptablesServices alone; other elements would have to be named here to be in
// the receipt.
constexpr std::string_view kFirewallServices[] = {kFirewalldService, kIptablesServices[0]};
constexpr SetUpFile kIptablesRuleItems[] = {{kIptablesRules[0]}, {kIptablesRules[1]}};
constexpr SetUpFile kStackItems[] = {{kPhpLink}};
constexpr std::string_view kDhcpdServices[] = {kDhcpdService};
// The panel keeps the DHCP server's configuration from then on.
constexpr SetUpFile kDhcpdItems[] = {{kDhcpdConfigFile, FileContent::kPanels}, {kDhcpdConfigLink}};
constexpr std::string_view kNetworkingServices[] = {kNetworkManagerService, kNetworkService};
constexpr SetUpFile kNetworkingItems[] = {{kIpForwardDropIn}};
constexpr std::string_view kNetworkingParameters[] = {kIpForwardParameter};
constexpr SetUpFile kAuthDataItems[] = {{kAuthDataFile, FileContent::kSecret}};
constexpr std::string_view kDbPackages[] = {kMariadbPackage};
constexpr std::string_view kDbServices[] = {kMariadbService};
constexpr SetUpFile kDbConfigItems[] = {{kMyCnfPath}, {kZelvoraCnfPath}};
constexpr SetUpFile kDbCredentialItems[] = {{db::kCredentialsFile, FileContent::kSecret}};
// The set-user-ID program first: it matters most.
constexpr SetUpFile kMnSoftwareItems[] = {{kNodeControlProgram}};
constexpr std::string_view kMnSoftwareTrees[] = {kPanelProgramsDir};

constexpr SetsUp kSystemRepositoriesSetUp = {.packages = kSystemRepositoryPackages};

// The rows of the steps, each declared once.
constexpr SequenceStep kCreateDirectories = {.name = "CreateDirectories",
                                             .run = CreateDirectories,
                                             .failure = "Failed to create directories",
                                             .sets_up = {.files = kPanelDirectories}};
// Gives no group, so the member's default copies the name into it: the row is its own group and is
// repeated alone after a stop. The same holds for the other rows that leave the group out.
constexpr SequenceStep kCreateVersionFiles = {.name = "CreateVersionFiles",
                                              .run = CreateVersionFiles8,
                                              .failure = "Failed to write OS-version to file",
                                              .sets_up = {.files = kVersionFileItems}};
constexpr SequenceStep kCreateUseOpensslMarker = {
    .name = "CreateUseOpensslMarker",
    .run = CreateUseOpensslMarker,
    .failure = JoinedText<kFailedToCreateFile, kUseOpensslMarker>::kValue,
    .sets_up = {.files = kUseOpensslMarkerItems}};
constexpr SequenceStep kDisableSelinux = {
    .name = "DisableSelinux",
    .run = DisableSelinux,
    .failure = "Failed to disable Selinux",
    .sets_up = {.files = kSelinuxConfigItems, .selinux_config = true}};
constexpr SequenceStep kAddLinuxUser = {.name = "AddLinuxUser",
                                        .run = AddPanelAccount,
                                        .failure = "Failed to create system user",
                                        .sets_up = {.panel_account = true}};
// The steps whose name and data are the distribution's.
constexpr SequenceStep SystemRepositories(const Distribution& distribution) {
  // The function is shared by the distributions and learns which package to install from
  // state.distribution, while the name comes from the argument here. Both must therefore stem from
  // the same Distribution.
  return {.name = distribution.repositories_step,
          .run = InstallSystemRepositories,
          .failure = "Failed to install repositories",
          .sets_up = kSystemRepositoriesSetUp};
}
constexpr SequenceStep KvmDependencies(const Distribution& distribution) {
  // CentOS 8 and CentOS Stream 8 give the same name here, AlmaLinux another. The name is the
  // journal's key, so changing it would make a resumed run take a finished step for an unfinished
  // one.
  return {.name = distribution.kvm_packages_step,
          .run = InstallKVMDependencies,
          .failure = "Failed to install KVM dependencies",
          .sets_up = {.packages = distribution.kvm_packages, .services = kKvmServices}};
}
// Filled by position: name, run, failure. With no sets_up, the row adds nothing to the receipt.
constexpr SequenceStep kEnablePowertools = {"DnfEnableRepo powertools", EnablePowertools,
                                            "Failed to enable repository PowerTools"};
constexpr SequenceStep kEnableEpel = {"DnfEnableRepo epel", EnableEpel,
                                      "Failed to enable repository EPEL"};
constexpr SequenceStep kInstallDependencies = {
    .name = "InstallDependenciesCentOs8",
    .run = InstallDependenciesCentOs8,
    .failure = "Failed to install dependencies",
    .sets_up = {.packages = kCommonPackages, .services = kCommonServices}};
constexpr SequenceStep kInstallMnDependencies = {.name = "InstallMNDependenciesCentOs8",
                                                 .run = InstallMNDependenciesCentOs8,
                                                 .failure = "Failed to install MN dependencies",
                                                 .sets_up = {.packages = kMnPackages}};
// Lists the same repository file as the Libguestfs row. Kvm puts just one of the two in a table,
// so the file is recorded once.
constexpr SequenceStep kInstallKvmRepositories = {.name = "InstallKVMRepositories",
                                                  .run = InstallKVMRepositories,
                                                  .failure = "failed to install KVM-repositories",
                                                  .sets_up = {.files = kLibguestfsRepoItems}};
constexpr SequenceStep Libguestfs(const Distribution& distribution) {
  // Only meaningful for a distribution with a guestfs_step. With an empty one the row would have
  // no name for the journal to find it by, which is why Kvm tests for that first.
  return {.name = distribution.guestfs_step,
          .run = InstallLibguestfs,
          .failure = "failed to install libguestfs",
          .sets_up = {.files = kLibguestfsRepoItems}};
}
constexpr SequenceStep kInstallPanelRepositories = {
    .name = "InstallZelvoraYumRepos",
    .run = InstallZelvoraYumRepos,
    .failure = JoinedText<kFailedToInstall, kProductName, kRepositories>::kValue,
    .sets_up = {.files = kPanelRepoItems}};
constexpr SequenceStep kDisableLibvirtNetworking = {
    "DisableLibvirtNetworking", DisableLibvirtNetworking, "Failed to disable Libvirt networking"};
constexpr SequenceStep kConfigureFirewall = {
    .name = "ConfigureFirewall",
    .run = ConfigureFirewall,
    .failure = "Failed to configure firewall",
    .sets_up = {
        .packages = kIptablesPackages, .services = kFirewallServices, .files = kIptablesRuleItems}};
constexpr SequenceStep kInstallSlaveStack = {
    .name = "InstallSlaveStack",
    .run = InstallSlaveStack,
    .failure = "Failed to install slave node stack",
    .sets_up = {.packages = kSlaveStackPackages, .services = kStackServices, .files = kStackItems}};
// The operators' documentation quotes the same words for both node kinds.
constexpr SequenceStep kInstallMnStack = {
    .name = "InstallMNStack",
    .run = InstallMNStack,
    .failure = "Failed to install slave node stack",
    .sets_up = {.packages = kMnStackPackages, .services = kStackServices, .files = kStackItems}};
constexpr SequenceStep kConfigureDhcpd = {
    .name = "ConfigureDHCPD",
    .run = ConfigureDHCPD,
    .failure = "Failed to configure DHCPD",
    .sets_up = {.services = kDhcpdServices, .files = kDhcpdItems}};
constexpr SequenceStep kConfigureNetworking = {
    .name = "ConfigureNetworking",
    .run = ConfigureNetworking,
    .failure = "Failed to configure networking",
    .sets_up = {.services = kNetworkingServices,
                .files = kNetworkingItems,
                .kernel_parameters = kNetworkingParameters}};
// Once this step has started, the panel may be partly on the host. A resumed run then passes
// panel_installed to the pre-checks, which would otherwise take it for a foreign installation's
// remains.
constexpr SequenceStep kInstallSlaveSoftware = {.name = "InstallSlaveSoftware",
                                                .run = InstallSlaveSoftware,
                                                .failure = "Failed to install slave node software",
                                                .relaxes = {.panel_installed = true},
                                                .sets_up = {.services = kWebServices}};
// This is the last row of the compute node tables, so it is skipped only when all rows were done
// and the run stopped before the journal was marked complete. The recover function then supplies
// the pair for the report.
constexpr SequenceStep kPrepareAuthData = {.name = "PrepareAuthData",
                                           .run = KeepAuthData,
                                           .failure = "Failed to prepare authentication data",
                                           .recover = RecoverAuthData,
                                           .sets_up = {.files = kAuthDataItems}};
// The database steps, the panel's software among them, run again as one from
// the engine step, which moves a half-provisioned data directory aside.
constexpr SequenceStep kDbInstallEngine = {.name = "DbInstallEngine",
                                           .run = DbInstallEngine,
                                           .failure = "Failed to install database engine",
                                           .relaxes = {.db_engine_installed = true},
                                           .sets_up = {.packages = kDbPackages,
                                                       .services = kDbServices,
                                                       .files = kDbConfigItems,
                                                       .database_options = kDatabaseOptions}};
// Taken from the engine row itself, because ResumePoint finds the group's first row by comparing
// this text with the names. Renaming that row keeps the group whole.
constexpr std::string_view kDbGroup = kDbInstallEngine.name;
// Needs no relaxes of its own: the engine row runs before it, so the journal already shows a
// started step that lets the database server pass.
constexpr SequenceStep kDbConfigure = {
    .name = "DbConfigure",
    .run = DbConfigure,
    .failure = "Failed to configure database engine",
    .group = kDbGroup,
    .sets_up = {.files = kDbCredentialItems, .database_login = true, .database_accounts = true}};
// The schema and the post-installation changes fail with the same words; the
// inner message tells them apart.
constexpr SequenceStep kDbApplyInitialSchema = {"DbApplyInitialSchema", ApplyInitialSchema,
                                                "Failed to apply post-installation changes to DB",
                                                kDbGroup};
// Part of the database group although it installs the panel: the rows of a group must be adjacent,
// since SkipDone ends its search at the first row of another group. A stop here also repeats the
// engine, configure and schema steps.
constexpr SequenceStep kInstallMnSoftware = {
    .name = "InstallMNSoftware",
    .run = InstallMNSoftware,
    .failure = "Failed to install management node software",
    .group = kDbGroup,
    .relaxes = {.panel_installed = true},
    .sets_up = {.services = kWebServices, .files = kMnSoftwareItems, .trees = kMnSoftwareTrees}};
// Filled by position, with the group fourth and the recover function fifth. As the last row of its
// tables it is skipped only when the whole table was done.
constexpr SequenceStep kDbPostInstallationChanges = {
    "DbPostInstallationChanges", KeepMnAddress, "Failed to apply post-installation changes to DB",
    kDbGroup, RecoverMnAddress};

using Rows = std::span<const SequenceStep>;

// The tables, joined from fragments at compile time.
template <std::size_t... N>
constexpr auto Join(const std::array<SequenceStep, N>&... parts) {
  // The length is the sum of the parts' lengths, so at least one part is needed. A compute node
  // table adds 2 + 2 + 1 + 3 + 2 + 8 and gets 18 rows.
  std::array<SequenceStep, (N + ...)> all{};
  std::size_t at = 0;
  for (Rows part : {Rows(parts)...}) {
    // Copies the rows in argument order, which becomes the order they run in. The index cannot
    // pass the end, as the array was sized from the same parts.
    for (const SequenceStep& step : part) all[at++] = step;
  }
  return all;
}

// Wraps single rows in an array whose length is counted from the arguments, so a lone row can be
// given to Join like any other part.
template <typename... Step>
constexpr std::array<SequenceStep, sizeof...(Step)> Fragment(const Step&... steps) {
  return {steps...};
}

// Every node: the panel's directories and version files first, then SELinux
// off and the panel's account; after the system repositories, PowerTools,
// EPEL and the common packages.
constexpr auto kLayout = Fragment(kCreateDirectories, kCreateVersionFiles);
constexpr auto kHostAndAccount = Fragment(kDisableSelinux, kAddLinuxUser);
// Both repositories are enabled before the packages are installed, and EPEL's own package comes
// from the system repositories step placed above this fragment. From here on the name means these
// rows; the InstallDependenciesCentOs8 row, declared earlier, uses the package list of the same
// name, so moving this line above that row would break it.
constexpr auto kCommonPackages = Fragment(kEnablePowertools, kEnableEpel, kInstallDependencies);

// A compute node's KVM packages, with the libguestfs packages from the
// virtualization repository before them or from their own after them.
constexpr std::array<SequenceStep, 2> Kvm(const Distribution& distribution) {
  // An empty guestfs_step is the switch: CentOS 8 and Stream 8 leave it out, AlmaLinux sets it.
  // Both branches give two rows, so one return type serves and the later rows keep their
  // positions.
  if (distribution.guestfs_step.empty()) {
    return {kInstallKvmRepositories, KvmDependencies(distribution)};
  }
  return {KvmDependencies(distribution), Libguestfs(distribution)};
}
// The authentication data comes last, so the pair is prepared only after the software step has
// succeeded.
constexpr auto kKvmTail = Fragment(kInstallPanelRepositories, kDisableLibvirtNetworking,
                                   kConfigureFirewall, kInstallSlaveStack, kConfigureDhcpd,
                                   kConfigureNetworking, kInstallSlaveSoftware, kPrepareAuthData);

// A management node: the OpenSSL marker after the version files, its own
// packages and stack, and the database steps around the panel's software.
constexpr auto kMnHead = Join(kLayout, Fragment(kCreateUseOpensslMarker), kHostAndAccount);
// The five database rows stand together and in this order because they form one group, with the
// engine first as the row a resumed run returns to.
constexpr auto kMnTail = Join(Fragment(kInstallMnDependencies, kInstallPanelRepositories,
                                       kConfigureFirewall, kInstallMnStack),
                              Fragment(kDbInstallEngine, kDbConfigure, kDbApplyInitialSchema,
                                       kInstallMnSoftware, kDbPostInstallationChanges));

// The distributions' own: the names their steps were released with and what
// those steps install.
constexpr Distribution kCentOs8 = {.repositories_step = "InstallSystemRepositoriesCentOs8",
                                   .repositories_package = "centos-linux-repos",
                                   .kvm_packages_step = "InstallKVMDependenciesCentOs8",
                                   .kvm_packages = kKvmPackagesCentOs8};
// Differs from CentOS 8 only in its repository step and package; the packages for KVM and their
// step name are the same.
constexpr Distribution kCentOsStream8 = {
    .repositories_step = "InstallSystemRepositoriesCentOsStream8",
    .repositories_package = "centos-stream-repos",
    .kvm_packages_step = "InstallKVMDependenciesCentOs8",
    .kvm_packages = kKvmPackagesCentOs8};
// The only one with a guestfs_step, so its tables for compute nodes install the KVM packages first
// and libguestfs after them.
constexpr Distribution kAlmaLinux8 = {.repositories_step = "InstallSystemRepositoriesAlmaLinux8",
                                      .repositories_package = "almalinux-release",
                                      .kvm_packages_step = "InstallKVMDependenciesAlmaLinux",
                                      .kvm_packages = kKvmPackagesAlmaLinux,
                                      .guestfs_step = "InstallLibguestfsAlmaLinux"};

// Takes the distribution by reference as a template argument, so it must be a constant with static
// storage. Each distribution gets an array of its own that lasts as long as the program, which the
// span in Sequence needs.
template <const Distribution& kOs>
constexpr auto kKvmSteps = Join(kLayout, kHostAndAccount, Fragment(SystemRepositories(kOs)),
                                kCommonPackages, Kvm(kOs), kKvmTail);
// Also 18 rows: 5 from the head, 1 for the system repositories, 3 common and 9 from the tail. The
// database group fills indexes 13 to 17.
template <const Distribution& kOs>
constexpr auto kMnSteps = Join(kMnHead, Fragment(SystemRepositories(kOs)), kCommonPackages,
                               kMnTail);

}  // namespace

// Names the distribution twice: once to build the rows, once for the runner to copy into
// NodeState. The two must agree, or the steps would carry one distribution's names and install
// another's packages.
constexpr Sequence kCentOs8KvmSequence = {"InstallOnCentOs8KVM", PreChecksKVM, kKvmSteps<kCentOs8>,
                                          KvmCompleted, kCentOs8};
// A management node pairs PreChecksMN with MnCompleted, whose report needs the address kept by the
// last database step and not the authentication pair.
constexpr Sequence kCentOsStream8MnSequence = {
    "InstallOnCentOsStream8MN", PreChecksMN, kMnSteps<kCentOsStream8>, MnCompleted, kCentOsStream8};
constexpr Sequence kCentOsStream8KvmSequence = {"InstallOnCentOsStream8KVM", PreChecksKVM,
                                                kKvmSteps<kCentOsStream8>, KvmCompleted,
                                                kCentOsStream8};
constexpr Sequence kAlmaLinux8KvmSequence = {"InstallOnAlmaLinux8KVM", PreChecksKVM,
                                             kKvmSteps<kAlmaLinux8>, KvmCompleted, kAlmaLinux8};
// Shares its distribution with the compute node sequence above but not its table, so the two kinds
// differ in rows, pre-checks and report while the repository step keeps one name.
constexpr Sequence kAlmaLinux8MnSequence = {"InstallOnAlmaLinux8MN", PreChecksMN,
                                            kMnSteps<kAlmaLinux8>, MnCompleted, kAlmaLinux8};

}  // namespace zelvora::install
