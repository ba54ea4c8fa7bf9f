// The installation profiles: which node kinds the installer builds on which
// distribution versions, each row with the sequence that builds it (its node
// pre-checks, its steps and its completion report).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/sequence_runner.h"

namespace zelvora::install {

struct OsProfile {
  std::string os_name;               // compared byte for byte with the host's NAME
  std::string min_version;           // lowest fitting VERSION_ID, inclusive
  std::string max_version;           // highest fitting VERSION_ID, inclusive
  std::string profile_tech_name;     // the value of -install-by-profile; unique
  std::string profile_display_name;  // the menu text
  std::string eol_message;           // non-empty: the distribution is refused outright
  Sequence sequence;                 // what installs the node
};

// The profiles, in the order of the menu and of the profile name report.
const std::vector<OsProfile>& SupportedOsProfiles();

// The row whose profile_tech_name is exactly `name`, looked up in the whole
// table whatever the host; nullptr when none.
const OsProfile* FindProfile(std::string_view name);

// True when min_version <= os_version <= max_version.
bool ProfileFitsVersion(const OsProfile& p, std::string_view os_version);

// The profiles whose os_name equals os_name and whose range holds os_version, in
// table order; "the current OS version is not supported: %q %q" when none fits.
Result<std::vector<OsProfile>> GetCurrentOsProfiles(std::string_view os_name,
                                                    std::string_view os_version);

}  // namespace zelvora::install
