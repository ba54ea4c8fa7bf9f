// The installation sequences, one per profile: each builds one kind of node on
// one distribution and ends by printing its completion report. Each is a table
// run by RunSequence (install/sequence_runner.h).
#pragma once

#include <span>

#include "base/error.h"
#include "install/sequence_runner.h"

namespace zelvora::install {

Status InstallOnCentOs8KVM();
Status InstallOnCentOsStream8MN();
Status InstallOnCentOsStream8KVM();
Status InstallOnAlmaLinux8KVM();
Status InstallOnAlmaLinux8MN();

// The tables of the five sequences, in profile-table order: CentOS Linux 8's
// compute node, CentOS Stream 8's management and compute nodes, AlmaLinux 8's
// compute and management nodes.
std::span<const Sequence> InstallationSequences();

}  // namespace zelvora::install
