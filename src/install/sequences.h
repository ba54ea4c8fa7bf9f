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

// The tables of the sequences this build has, in profile-table order: the
// compute-node sequences of CentOS Linux 8, CentOS Stream 8 and AlmaLinux 8.
std::span<const Sequence> InstallationSequences();

}  // namespace zelvora::install
