// The panel's directories on a node and the OS version files in its data
// directory, which every installation sequence creates first.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "install/identity.h"
#include "install/node_state.h"

namespace zelvora::install {

// The OS version files in the data directory.
inline constexpr std::string_view kOsVersionName = ".os_version";
inline constexpr std::string_view kOsVersionDatName = "osversion.dat";
inline constexpr std::string_view kVersionFiles[] = {
    JoinedText<kDataDir, kOsVersionName>::kValue, JoinedText<kDataDir, kOsVersionDatName>::kValue};

// Creates the data and tmp directories (0755, with missing parents) unless
// something already stands at their paths.
Status CreateDirectories(NodeState& state);

// Writes os_version and a line feed to ".os_version" and "osversion.dat" in
// the data directory; new files get 0644, existing ones keep their mode.
Status CreateVersionFiles(const NodeState& state, std::string_view os_version);

}  // namespace zelvora::install
