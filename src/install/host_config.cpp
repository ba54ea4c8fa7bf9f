/*
 * Brings the host's own services into the state the node needs: SELinux off, libvirt's default
 * network not autostarted, firewall rules emptied, the DHCP server configured, and forwarding with
 * the network service set up. Each public function is a separate step that runs host programs
 * through state.runner and reaches files through state.Path. A step returns at its first failure
 * with a message naming the action, and nothing is rolled back, so earlier changes of that step
 * stay in place.
 */
#include "install/host_config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/gotext.h"
#include "fs/files.h"
#include "fs/pending_file.h"
#include "fs/safe_open.h"
#include "host/accounts.h"
#include "host/services.h"
#include "host/sysctl.h"
#include "install/identity.h"
#include "install/packages.h"
#include "logger/logger.h"
#include "pkgmgr/rpm.h"

namespace zelvora::install {
namespace {

constexpr std::string_view kGetEnforce = "/usr/sbin/getenforce";
constexpr std::string_view kSetEnforce = "/usr/sbin/setenforce";
constexpr std::string_view kVirsh = "/usr/bin/virsh";
constexpr mode_t kDhcpdConfigMode = 0666;
constexpr mode_t kIptablesFileMode = 0666;

void Progress(std::string_view line) { logger::Get().log.Info(line); }

// Program output ends with a line end, so "Disabled\n" becomes "Disabled" and can be compared
// whole. The result points into the caller's text, which must outlive it.
std::string_view TrimNewlines(std::string_view text) {
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// A new empty file replaces whatever stands at the name (a link is not
// followed), and is opened once for what follows.
Result<fs::LoggedFd> CreateEmpty(const std::string& path) {
  if (Status made = fs::ReplaceFile(path, "", kDhcpdConfigMode); !made) return Fail(made.error());
  // Read-only access is enough here, since fchmod and fchown depend on who owns the file and not
  // on how it was opened.
  return fs::OpenRegularFile(path, O_RDONLY, fs::FinalLink::kNotFollowed);
}

// The file is made anew (a link or file standing there was removed first),
// exactly 0666 and owned by the panel's account, all through one descriptor.
Status CreateDhcpdConfig(const NodeState& state) {
  const std::string_view path = kDhcpdConfigFile;
  auto file = CreateEmpty(state.Path(path));
  if (!file) return WrapFail(fmt::format("Failed to create file {}", path), file.error());
  if (::fchmod(file->get(), kDhcpdConfigMode) != 0) {
    return WrapFail(fmt::format("Failed to change security mode bits of file {}", path),
                    Error::FromErrno(errno, "chmod", path));
  }
  // A failed lookup ends the step with the new file in place but its owner not yet changed.
  auto ids = host::GetUsersUidGid(kPanelAccount, state.root);
  if (!ids) {
    return WrapFail(
        fmt::format("Failed to get Uid and Gid of user {}", gotext::Quote(kPanelAccount)),
        ids.error());
  }
  if (::fchown(file->get(), static_cast<uid_t>(ids->uid), static_cast<gid_t>(ids->gid)) != 0) {
    return WrapFail(fmt::format("Failed to change ownership of file {}", path),
                    Error::FromErrno(errno, "chown", path));
  }
  return {};
}

}  // namespace

Status DisableSelinux(NodeState& state) {
  proc::Runner& runner = state.runner;
  Progress("** Disabling Selinux");
  auto mode = runner.Run({.program = std::string(kGetEnforce)}).output;
  if (!mode) return WrapFail("Failed to get the current Selinux mode", mode.error());
  // setenforce fails on a host where SELinux is disabled, so it is skipped there. In permissive
  // mode the call changes nothing and does no harm. Its effect lasts only until the next boot,
  // which is why the configuration files are edited as well.
  if (TrimNewlines(*mode) != "Disabled") {
    if (auto set = runner.Run({.program = std::string(kSetEnforce), .args = {"0"}}).output; !set) {
      return WrapFail("Failed to change the current mode of Selinux", set.error());
    }
  }
  // The files are edited whatever the running mode; /etc/sysconfig/selinux is
  // normally a link to the other, and is edited through it.
  for (std::string_view path : kSelinuxConfigs) {
    // A configuration file that does not exist is passed over and is no failure.
    if (!fs::Exists(state.Path(path))) continue;
    // The file may hold either mode, so both are tried; one that already says disabled matches
    // neither. SELINUXTYPE= lines contain neither text and stay as they are.
    for (std::string_view mode_line : {"SELINUX=enforcing", "SELINUX=permissive"}) {
      if (Status done = fs::ReplaceStringInFile(state.Path(path), mode_line, "SELINUX=disabled");
          !done) {
        return WrapFail(fmt::format("Failed to change Selinux mode to Disabled in file {}", path),
                        done.error());
      }
    }
  }
  return {};
}

Status DisableLibvirtNetworking(NodeState& state) {
  Progress("** Disabling libvirt networking");
  // This only keeps the network from starting by itself later; one that is already running stays
  // up. virsh reports an error when no network named default is defined, and that fails the step.
  if (auto done = state.runner
                      .Run({.program = std::string(kVirsh),
                            .args = {"net-autostart", "--disable", "default"}})
                      .output;
      !done) {
    return WrapFail("Failed to disable autostart of default Libvirt network", done.error());
  }
  return {};
}

Status ConfigureFirewall(NodeState& state) {
  proc::Runner& runner = state.runner;
  Progress("** Configuring firewall");
  // A query that fails ends the step, while a clean answer of not installed only skips the stop,
  // since systemctl would fail on a unit that does not exist.
  auto firewalld = pkgmgr::PackageIsInstalled(runner, "firewalld");
  if (!firewalld) return WrapFail("Failed to check if firewalld is installed", firewalld.error());
  if (*firewalld) {
    if (Status done = host::SystemCtlStopAndDisable(runner, {std::string(kFirewalldService)});
        !done) {
      return WrapFail("Failed to stop and disable firewalld", done.error());
    }
  }
  // The flush follows the stopping of firewalld, which could otherwise load its own rules again
  // afterwards.
  if (auto done = runner.Run({.program = "nft", .args = {"flush", "ruleset"}}).output; !done) {
    return WrapFail("Failed to flush existing nftables ruleset", done.error());
  }
  // Installing comes before the emptying below, so that rules files a package brings along are
  // emptied too.
  if (Status done = InstallIptablesCentOs8(state); !done) {
    return WrapFail("Failed to install iptables", done.error());
  }
  for (std::string_view path : kIptablesRules) {
    // Emptied as a new file that keeps the old one's mode and owner.
    if (Status done = fs::RewriteFile(state.Path(path), "", kIptablesFileMode); !done) {
      return WrapFail(fmt::format("Failed to create file {}", path), done.error());
    }
  }
  // The restart has to come after the files are emptied, because the iptables service loads its
  // saved rules from them when it starts.
  if (Status done = host::SystemCtlRestart(runner, {"iptables", "crond"}); !done) {
    return WrapFail("Failed to restart iptables", done.error());
  }
  return {};
}

Status ConfigureDHCPD(NodeState& state) {
  const std::string_view config = kDhcpdConfigFile;
  const std::string_view link = kDhcpdConfigLink;
  Progress("** Symlinking DHCPD");
  // The link goes even when it leads nowhere: a run stopped after the file's
  // removal below leaves it so.
  if (Status done = fs::RemoveEntry(state.Path(link)); !done) {
    return WrapFail(fmt::format("Failed to remove file {}", link), done.error());
  }
  if (Status done = fs::Remove(state.Path(config)); !done) {
    return WrapFail(fmt::format("Failed to remove file {}", config), done.error());
  }
  // The file is made before the link, so the new link has a target from the start. The error is
  // returned as it is, because CreateDhcpdConfig has already worded it.
  if (Status done = CreateDhcpdConfig(state); !done) return done;
  // The link names the file as the host sees it.
  if (::symlink(std::string(config).c_str(), state.Path(link).c_str()) != 0) {
    return WrapFail(fmt::format("Failed to create symlink \"{}\" to file {}", link, config),
                    Error::FromErrno(errno, "symlink", fmt::format("{} {}", config, link)));
  }
  Progress("** Configuring DHCPD");
  if (Status done = fs::WriteLines(state.Path(config), {std::string(kDhcpdInitialConfigLines)});
      !done) {
    return WrapFail(fmt::format("Failed to write initial configuration to {}", config),
                    done.error());
  }
  // dhcpd reads its configuration when it starts, so the restart waits until the initial lines are
  // written.
  if (Status done = host::SystemCtlRestart(state.runner, {std::string(kDhcpdService)}); !done) {
    return WrapFail("Failed to restart service \"dhcpd\"", done.error());
  }
  return {};
}

Status ConfigureNetworking(NodeState& state) {
  proc::Runner& runner = state.runner;
  Progress("** Configuring networking");
  // The map pairs a drop-in file, which keeps the setting across reboots, with the setting itself;
  // apply_now asks for it in the running kernel as well.
  const host::SysCtlSettings forwarding = {
      {state.Path(kIpForwardDropIn),
       {.setting = fmt::format("{}=1", kIpForwardParameter), .apply_now = true}}};
  if (Status done = host::SetSysCtl(runner, forwarding); !done) {
    return WrapFail("Failed to apply sysctl settings", done.error());
  }
  auto network_manager = pkgmgr::PackageIsInstalled(runner, "NetworkManager");
  if (!network_manager) {
    return WrapFail("Failed to check if package \"NetworkManager\" is installed",
                    network_manager.error());
  }
  // NetworkManager is stopped and disabled before the network service is enabled, so that the two
  // are not both set to manage the interfaces at boot.
  if (*network_manager) {
    if (Status done = host::SystemCtlStopAndDisable(runner, {std::string(kNetworkManagerService)});
        !done) {
      return WrapFail("Failed to stop and disable service \"NetworkManager\"", done.error());
    }
  }
  // The service is enabled but not started here, so this step alone does not hand the interfaces
  // over to it.
  if (Status done = host::SystemCtlEnable(runner, {std::string(kNetworkService)}); !done) {
    return WrapFail("Failed to enable service \"network\"", done.error());
  }
  return {};
}

}  // namespace zelvora::install
