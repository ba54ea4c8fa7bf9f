/*
 * Holds the table of supported distributions and answers lookups in it, by technical name or by
 * the host's name and version. Both lookups read the same table, so a new row reaches both at
 * once. A row with an eol_message is returned like the others; acting on the message is left to
 * the caller.
 */
#include "install/profiles.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/version.h"
#include "install/sequences.h"

namespace zelvora::install {
namespace {

constexpr char kCentOs8Eol[] =
    "CentOS 8 has reached End Of Life (EOL) and is not supported for Zelvora installation. We "
    "recommend using Almalinux 8 instead of CentOS 8.";

}  // namespace

// Built on the first call and kept until the program ends, so the pointers FindProfile returns
// into it stay valid.
const std::vector<OsProfile>& SupportedOsProfiles() {
  static const std::vector<OsProfile> profiles = {
      {"CentOS Linux", "8", "8.99", "centos-8-sn-kvm", "KVM virtualization node", kCentOs8Eol,
       kCentOs8KvmSequence},
      {"CentOS Stream", "8", "8.99", "centos-stream-8-mn", "Management node", "",
       kCentOsStream8MnSequence},
      {"CentOS Stream", "8", "8.99", "centos-stream-8-sn-kvm", "KVM virtualization node", "",
       kCentOsStream8KvmSequence},
      {"AlmaLinux", "8", "8.99", "almalinux-8-sn-kvm", "KVM virtualization node", "",
       kAlmaLinux8KvmSequence},
      {"AlmaLinux", "8", "8.99", "almalinux-8-mn", "Management node", "", kAlmaLinux8MnSequence},
  };
  return profiles;
}

const OsProfile* FindProfile(std::string_view name) {
  for (const OsProfile& p : SupportedOsProfiles()) {
    if (p.profile_tech_name == name) return &p;
  }
  return nullptr;
}

// With the range 8 to 8.99, versions 8 and 8.5 fit and 9 does not.
bool ProfileFitsVersion(const OsProfile& p, std::string_view os_version) {
  return VersionLessOrEqual(p.min_version, os_version) &&
         VersionLessOrEqual(os_version, p.max_version);
}

Result<std::vector<OsProfile>> GetCurrentOsProfiles(std::string_view os_name,
                                                    std::string_view os_version) {
  std::vector<OsProfile> fitting;
  // Several rows may fit: AlmaLinux 8.5 gives the KVM row, then the management node's.
  for (const OsProfile& p : SupportedOsProfiles()) {
    if (p.os_name == os_name && ProfileFitsVersion(p, os_version)) fitting.push_back(p);
  }
  if (fitting.empty()) {
    return Fail(fmt::format("the current OS version is not supported: {} {}",
                            gotext::Quote(os_name), gotext::Quote(os_version)));
  }
  return fitting;
}

}  // namespace zelvora::install
