// The package sets of a node, each installed in one unattended dnf run with the
// names in the order given, and the service each brings started and enabled.
// Like the repository steps, each does nothing while the skip marker exists.
#pragma once

#include <string_view>

#include "base/error.h"
#include "install/node_state.h"

namespace zelvora::install {

inline constexpr std::string_view kPhpLink = "/usr/bin/php";
inline constexpr std::string_view kStackPhp = "/usr/local/zlvstack/php7/bin/php";

Status InstallDependenciesCentOs8(NodeState& state);
Status InstallKVMDependenciesCentOs8(NodeState& state);
Status InstallKVMDependenciesAlmaLinux(NodeState& state);
Status InstallMNDependenciesCentOs8(NodeState& state);
// iptables-services and its service; run by the firewall step.
Status InstallIptablesCentOs8(NodeState& state);
// The panel's runtime stack, with /usr/bin/php made a link to the stack's PHP.
Status InstallSlaveStack(NodeState& state);
Status InstallMNStack(NodeState& state);

}  // namespace zelvora::install
