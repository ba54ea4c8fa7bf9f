#include "install/packages.h"

#include <fmt/format.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs/files.h"
#include "host/services.h"
#include "install/identity.h"
#include "install/repositories.h"
#include "logger/logger.h"
#include "pkgmgr/dnf.h"

namespace zelvora::install {
namespace {

void Progress(std::string_view line) { logger::Get().log.Info(line); }

// One dnf run for the list, then the service started and enabled (none: "").
Status InstallPackageSet(proc::Runner& runner, const std::vector<std::string>& packages,
                         std::string_view failure, std::string_view service) {
  if (Status done = pkgmgr::DnfInstall(runner, packages); !done)
    return WrapFail(failure, done.error());
  if (service.empty()) return {};
  return host::SystemCtlStartAndEnable(runner, {std::string(service)});
}

// The stack's PHP becomes the host's php: whatever stood at the link's path
// goes first, so the link is made anew on every run. A link there goes too when
// it leads nowhere (the stack's PHP removed since an earlier run).
Status LinkStackPhp(const NodeState& state) {
  const std::string_view php_link = kPhpLink;
  const std::string link = state.Path(php_link);
  if (Status removed = fs::RemoveEntry(link); !removed) return removed;
  if (::symlink(std::string(kStackPhp).c_str(), link.c_str()) != 0) {
    const int err = errno;
    return WrapFail(fmt::format("Failed to create symlink {} to file {}", kStackPhp, php_link),
                    Error::FromErrno(err, "symlink", fmt::format("{} {}", kStackPhp, php_link)));
  }
  return {};
}

Status InstallStack(NodeState& state, const std::vector<std::string>& packages) {
  if (SkipDependenciesInstall(state)) return {};
  proc::Runner& runner = state.runner;
  Progress(fmt::format("** Installing {} stack components", kProductName));
  if (Status done = pkgmgr::DnfInstall(runner, packages); !done) {
    return WrapFail("Failed to install dependencies", done.error());
  }
  Progress(fmt::format("** Configuring {} PHP ", kProductName));
  if (Status linked = LinkStackPhp(state); !linked) return linked;
  return host::SystemCtlStartAndEnable(runner, {"zlvstack-fpm7"});
}

}  // namespace

Status InstallDependenciesCentOs8(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  Progress("** Installing required packages");
  return InstallPackageSet(state.runner,
                           {"bzip2", "cronie", "curl", "glibc.i686", "glib2", "logrotate",
                            "net-tools", "pbzip2", "python36", "wget"},
                           "Failed to install dependencies", "crond");
}

Status InstallKVMDependenciesCentOs8(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  Progress("** Installing KVM software");
  return InstallPackageSet(
      state.runner,
      {"dhcp-relay", "dhcp-server", "libguestfs-*", "libguestfs", "libvirt", "lvm2",
       "network-scripts", "perl-Sys-Guestfs", "python3-numpy", "qemu-kvm", "kernel-modules-extra"},
      "Failed to install dependencies", "libvirtd");
}

Status InstallKVMDependenciesAlmaLinux(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  Progress("** Installing KVM software");
  return InstallPackageSet(state.runner,
                           {"dhcp-relay", "dhcp-server", "kernel-modules-extra", "libvirt", "lvm2",
                            "network-scripts", "python3-numpy", "supermin", "qemu-kvm",
                            "perl-hivex", "libvirt-daemon-kvm", "perl-Sys-Virt"},
                           "Failed to install dependencies", "libvirtd");
}

Status InstallMNDependenciesCentOs8(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  Progress("** Installing MN dependencies");
  return InstallPackageSet(state.runner, {"python3-numpy"}, "Failed to install dependencies", "");
}

Status InstallIptablesCentOs8(NodeState& state) {
  if (SkipDependenciesInstall(state)) return {};
  return InstallPackageSet(state.runner, {"iptables-services"}, "failed to install dependencies",
                           "iptables");
}

Status InstallSlaveStack(NodeState& state) {
  return InstallStack(state,
                      {"zlvstack-php7", "zlvstack-nginx-legacy-slave-config", "zlvstack-nginx",
                       "zlvstack-fpm7", "rrdtool", "rrdtool-devel", "zlvstack-rrdtool",
                       "zlvstack-rrdtool-devel", "zlvmodule-hypervisor-metrics"});
}

Status InstallMNStack(NodeState& state) {
  return InstallStack(
      state, {"rrdtool", "rrdtool-devel", "zlvstack-fpm7", "zlvstack-letsencrypt",
              "zlvstack-nginx-legacy-master-config", "zlvstack-nginx-serial-console-config",
              "zlvstack-nginx", "zlvstack-php7", "zlvstack-rrdtool", "zlvstack-rrdtool-devel",
              "zlvstack-ssh-websocket", "zlvmodule-hypervisor-metrics"});
}

}  // namespace zelvora::install
