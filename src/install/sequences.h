// The installation sequences, one per profile: each builds one kind of node on
// one distribution and ends by printing its completion report.
#pragma once

#include "base/error.h"

namespace zelvora::install {

Status InstallOnCentOs8KVM();
Status InstallOnCentOsStream8MN();
Status InstallOnCentOsStream8KVM();
Status InstallOnAlmaLinux8KVM();
Status InstallOnAlmaLinux8MN();

}  // namespace zelvora::install
