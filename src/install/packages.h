// The package sets of a node, each installed in one unattended dnf run with the
// names in the order given, and the service each brings started and enabled.
// Like the repository steps, each does nothing while the skip marker exists.
#pragma once

#include <string_view>

#include "base/error.h"
#include "proc/runner.h"

namespace zelvora::install {

inline constexpr std::string_view kPhpLink = "/usr/bin/php";
inline constexpr std::string_view kStackPhp = "/usr/local/zlvstack/php7/bin/php";

Status InstallDependenciesCentOs8(proc::Runner& runner);
Status InstallKVMDependenciesCentOs8(proc::Runner& runner);
Status InstallKVMDependenciesAlmaLinux(proc::Runner& runner);
Status InstallMNDependenciesCentOs8(proc::Runner& runner);
// iptables-services and its service; run by the firewall step.
Status InstallIptablesCentOs8(proc::Runner& runner);
// The panel's runtime stack, with /usr/bin/php made a link to the stack's PHP.
Status InstallSlaveStack(proc::Runner& runner);
Status InstallMNStack(proc::Runner& runner);

// The same steps with the link to the stack's PHP made elsewhere, for tests.
Status InstallSlaveStackWith(proc::Runner& runner, std::string_view php_link);
Status InstallMNStackWith(proc::Runner& runner, std::string_view php_link);

}  // namespace zelvora::install
