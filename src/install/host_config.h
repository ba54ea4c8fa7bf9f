// The host's own configuration for a node: SELinux off, libvirt's default
// network no longer started by itself, the firewall moved from firewalld and
// nftables to the iptables service with empty rule files, the DHCP server's
// configuration owned by the panel's account, IPv4 forwarding and the legacy
// network service.
#pragma once

#include <string_view>

#include "base/error.h"
#include "install/node_state.h"

namespace zelvora::install {

inline constexpr std::string_view kDhcpdConfigFile = "/etc/dhcpd.conf";
inline constexpr std::string_view kDhcpdConfigLink = "/etc/dhcp/dhcpd.conf";
inline constexpr std::string_view kIpForwardDropIn = "/etc/sysctl.d/99-zelvo-ip-forward.conf";
inline constexpr std::string_view kIpForwardParameter = "net.ipv4.ip_forward";
inline constexpr std::string_view kFirewalldService = "firewalld";
inline constexpr std::string_view kDhcpdService = "dhcpd";
inline constexpr std::string_view kNetworkManagerService = "NetworkManager";
inline constexpr std::string_view kNetworkService = "network";

// The DHCP server's initial configuration, written as one text with a final
// line feed.
inline constexpr std::string_view kDhcpdInitialConfigLines =
    "subnet 0.0.0.0 netmask 0.0.0.0 {\n"
    "\tauthoritative;\n"
    "\tdefault-lease-time 21600000;\n"
    "\tmax-lease-time 432000000;\n"
    "}\n"
    "ddns-update-style interim;";

// Edited in place when present; the first is normally a link to the second.
inline constexpr std::string_view kSelinuxConfigs[] = {"/etc/sysconfig/selinux",
                                                       "/etc/selinux/config"};
inline constexpr std::string_view kIptablesRules[] = {"/etc/sysconfig/iptables",
                                                      "/etc/sysconfig/ip6tables"};

Status DisableSelinux(NodeState& state);
Status DisableLibvirtNetworking(NodeState& state);
Status ConfigureFirewall(NodeState& state);
Status ConfigureDHCPD(NodeState& state);
Status ConfigureNetworking(NodeState& state);

}  // namespace zelvora::install
