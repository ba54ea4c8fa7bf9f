// The installation profiles: which node kinds the installer builds on which
// distribution versions, and the sequence that builds each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvora::install {

struct OsProfile {
  std::string OsName;      // compared byte for byte with the host's NAME
  std::string MinVersion;  // lowest fitting VERSION_ID, inclusive
  std::string MaxVersion;  // highest fitting VERSION_ID, inclusive
  Status (*InstallFunc)() = nullptr;
  Status (*PostInstall)() = nullptr;  // set by no profile, run by nothing
  std::string ProfileTechName;        // the value of -install-by-profile; unique
  std::string ProfileDisplayName;     // the menu text
  std::string EolMessage;             // non-empty: the distribution is refused outright
};

// The five profiles, in the order of the menu and of the profile name report.
const std::vector<OsProfile>& SupportedOsProfiles();

// True when MinVersion <= osVersion <= MaxVersion.
bool ProfileFitsVersion(const OsProfile& p, std::string_view osVersion);

// The profiles whose OsName equals osName and whose range holds osVersion, in
// table order; "the current OS version is not supported: %q %q" when none fits.
Result<std::vector<OsProfile>> GetCurrentOsProfiles(std::string_view osName,
                                                    std::string_view osVersion);

}  // namespace zelvora::install
