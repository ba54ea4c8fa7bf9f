// The installation profiles: which node kinds the installer builds on which
// distribution versions, and the sequence that builds each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvora::install {

struct OsProfile {
  std::string os_name;      // compared byte for byte with the host's NAME
  std::string min_version;  // lowest fitting VERSION_ID, inclusive
  std::string max_version;  // highest fitting VERSION_ID, inclusive
  Status (*install_func)() = nullptr;
  Status (*post_install)() = nullptr;  // set by no profile, run by nothing
  std::string profile_tech_name;       // the value of -install-by-profile; unique
  std::string profile_display_name;    // the menu text
  std::string eol_message;             // non-empty: the distribution is refused outright
};

// The five profiles, in the order of the menu and of the profile name report.
const std::vector<OsProfile>& SupportedOsProfiles();

// True when min_version <= os_version <= max_version.
bool ProfileFitsVersion(const OsProfile& p, std::string_view os_version);

// The profiles whose os_name equals os_name and whose range holds os_version, in
// table order; "the current OS version is not supported: %q %q" when none fits.
Result<std::vector<OsProfile>> GetCurrentOsProfiles(std::string_view os_name,
                                                    std::string_view os_version);

}  // namespace zelvora::install
