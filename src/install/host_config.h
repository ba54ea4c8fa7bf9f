// The host's own configuration for a node: SELinux off, libvirt's default
// network no longer started by itself, the firewall moved from firewalld and
// nftables to the iptables service with empty rule files, the DHCP server's
// configuration owned by the panel's account, IPv4 forwarding and the legacy
// network service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "host/accounts.h"
#include "proc/runner.h"

namespace zelvora::install {

inline constexpr std::string_view kDhcpdConfigFile = "/etc/dhcpd.conf";
inline constexpr std::string_view kDhcpdConfigLink = "/etc/dhcp/dhcpd.conf";
inline constexpr std::string_view kIpForwardDropIn = "/etc/sysctl.d/99-zelvo-ip-forward.conf";

// The DHCP server's initial configuration, written as one text with a final
// line feed.
inline constexpr std::string_view kDhcpdInitialConfigLines =
    "subnet 0.0.0.0 netmask 0.0.0.0 {\n"
    "\tauthoritative;\n"
    "\tdefault-lease-time 21600000;\n"
    "\tmax-lease-time 432000000;\n"
    "}\n"
    "ddns-update-style interim;";

// The host's files that the steps below read and change.
struct HostConfigFiles {
  // Edited in place when present; the first is normally a link to the second.
  std::vector<std::string> selinux_configs{"/etc/sysconfig/selinux", "/etc/selinux/config"};
  std::vector<std::string> iptables_rules{"/etc/sysconfig/iptables", "/etc/sysconfig/ip6tables"};
  std::string dhcpd_config{kDhcpdConfigFile};
  std::string dhcpd_link{kDhcpdConfigLink};
  std::string passwd{host::kPasswdPath};  // where the panel's account is looked up
  std::string ip_forward_drop_in{kIpForwardDropIn};
};

Status DisableSelinux(proc::Runner& runner);
Status DisableLibvirtNetworking(proc::Runner& runner);
Status ConfigureFirewall(proc::Runner& runner);
Status ConfigureDHCPD(proc::Runner& runner);
Status ConfigureNetworking(proc::Runner& runner);

// The same steps on other files, for tests.
Status DisableSelinuxWith(proc::Runner& runner, const HostConfigFiles& files);
Status ConfigureFirewallWith(proc::Runner& runner, const HostConfigFiles& files);
Status ConfigureDHCPDWith(proc::Runner& runner, const HostConfigFiles& files);
Status ConfigureNetworkingWith(proc::Runner& runner, const HostConfigFiles& files);

}  // namespace zelvora::install
