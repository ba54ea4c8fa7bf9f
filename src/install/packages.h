// The package sets of a node, each installed in one unattended dnf run with the
// names in the order given, and the service each brings started and enabled.
// Like the repository steps, each does nothing while the skip marker exists.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/node_state.h"

namespace zelvora::install {

inline constexpr std::string_view kPhpLink = "/usr/bin/php";
inline constexpr std::string_view kStackPhp = "/usr/local/zlvstack/php7/bin/php";

// The package sets, in the order dnf is given them, and the services they bring.
inline constexpr std::string_view kCommonPackages[] = {
    "bzip2",     "cronie",    "curl",   "glibc.i686", "glib2",
    "logrotate", "net-tools", "pbzip2", "python36",   "wget"};
inline constexpr std::string_view kCommonServices[] = {"crond"};
// A compute node's KVM packages: each distribution names its set.
inline constexpr std::string_view kKvmPackagesCentOs8[] = {
    "dhcp-relay",    "dhcp-server", "libguestfs-*",        "libguestfs",
    "libvirt",       "lvm2",        "network-scripts",     "perl-Sys-Guestfs",
    "python3-numpy", "qemu-kvm",    "kernel-modules-extra"};
inline constexpr std::string_view kKvmPackagesAlmaLinux[] = {
    "dhcp-relay", "dhcp-server",     "kernel-modules-extra", "libvirt",
    "lvm2",       "network-scripts", "python3-numpy",        "supermin",
    "qemu-kvm",   "perl-hivex",      "libvirt-daemon-kvm",   "perl-Sys-Virt"};
inline constexpr std::string_view kKvmServices[] = {"libvirtd"};
inline constexpr std::string_view kMnPackages[] = {"python3-numpy"};
inline constexpr std::string_view kIptablesPackages[] = {"iptables-services"};
inline constexpr std::string_view kIptablesServices[] = {"iptables"};
inline constexpr std::string_view kSlaveStackPackages[] = {"zlvstack-php7",
                                                           "zlvstack-nginx-legacy-slave-config",
                                                           "zlvstack-nginx",
                                                           "zlvstack-fpm7",
                                                           "rrdtool",
                                                           "rrdtool-devel",
                                                           "zlvstack-rrdtool",
                                                           "zlvstack-rrdtool-devel",
                                                           "zlvmodule-hypervisor-metrics"};
inline constexpr std::string_view kMnStackPackages[] = {"rrdtool",
                                                        "rrdtool-devel",
                                                        "zlvstack-fpm7",
                                                        "zlvstack-letsencrypt",
                                                        "zlvstack-nginx-legacy-master-config",
                                                        "zlvstack-nginx-serial-console-config",
                                                        "zlvstack-nginx",
                                                        "zlvstack-php7",
                                                        "zlvstack-rrdtool",
                                                        "zlvstack-rrdtool-devel",
                                                        "zlvstack-ssh-websocket",
                                                        "zlvmodule-hypervisor-metrics"};
inline constexpr std::string_view kStackServices[] = {"zlvstack-fpm7"};

Status InstallDependenciesCentOs8(NodeState& state);
// The KVM package set of state.distribution.
Status InstallKVMDependencies(NodeState& state);
Status InstallMNDependenciesCentOs8(NodeState& state);
// iptables-services and its service; run by the firewall step.
Status InstallIptablesCentOs8(NodeState& state);
// The panel's runtime stack, with /usr/bin/php made a link to the stack's PHP.
Status InstallSlaveStack(NodeState& state);
Status InstallMNStack(NodeState& state);

}  // namespace zelvora::install
