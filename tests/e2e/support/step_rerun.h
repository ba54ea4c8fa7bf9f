// Every step of a node installation run again on the host that a complete
// installation left, one after the other on that same host, each on its own
// (zelvora-install-step): it succeeds and leaves the host as it found it, its
// files (type, mode, owner, content or link target; logs and times aside) and
// the state of the host's programs (services, firewall, kernel settings,
// SELinux, installed packages). The database steps run again as the one group
// they restart as: a fresh data directory beside the earlier one moved aside,
// new credentials, and the rest of the host as before. Then the same on what a
// run stopped in the middle of a step leaves.
#pragma once

#include <string>

#include "support/sim_host.h"

namespace zelvora::e2e {

// Installs the profile on the host, then runs each step again as above; every
// difference fails the calling case. With `real` the host runs the
// real dnf and rpm: their caches, logs and databases are left out of the
// comparison and the installed packages compared as rpm lists them.
void ExpectEveryStepRunsAgainAsOnce(SimHost& host, const std::string& profile, bool real);

}  // namespace zelvora::e2e
