#include "install/sequences.h"

#include <fmt/format.h>

#include <string_view>

namespace zelvora::install {
namespace {

// The sequences themselves arrive with the node installation steps; until then
// a chosen profile stops here instead of pretending to install.
Status NotAvailableYet(std::string_view profile_tech_name) {
  return Fail(fmt::format("installing the \"{}\" profile is not available in this build yet",
                          profile_tech_name));
}

}  // namespace

Status InstallOnCentOs8KVM() { return NotAvailableYet("centos-8-sn-kvm"); }
Status InstallOnCentOsStream8MN() { return NotAvailableYet("centos-stream-8-mn"); }
Status InstallOnCentOsStream8KVM() { return NotAvailableYet("centos-stream-8-sn-kvm"); }
Status InstallOnAlmaLinux8KVM() { return NotAvailableYet("almalinux-8-sn-kvm"); }
Status InstallOnAlmaLinux8MN() { return NotAvailableYet("almalinux-8-mn"); }

}  // namespace zelvora::install
