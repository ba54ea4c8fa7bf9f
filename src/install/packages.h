// The package sets of a node, each installed in one unattended dnf run with the
// names in the order given, and the service each brings started and enabled.
// Like the repository steps, each does nothing while the skip marker exists.
#pragma once

#include <string_view>

#include "base/error.h"

namespace zelvora::install {

inline constexpr std::string_view kPhpLink = "/usr/bin/php";
inline constexpr std::string_view kStackPhp = "/usr/local/zlvstack/php7/bin/php";

Status InstallDependenciesCentOs8();
Status InstallKVMDependenciesCentOs8();
Status InstallKVMDependenciesAlmaLinux();
Status InstallMNDependenciesCentOs8();
// iptables-services and its service; run by the firewall step.
Status InstallIptablesCentOs8();
// The panel's runtime stack, with /usr/bin/php made a link to the stack's PHP.
Status InstallSlaveStack();
Status InstallMNStack();

}  // namespace zelvora::install
