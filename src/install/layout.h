// The panel's directories on a node and the OS version files in its data
// directory, which every installation sequence creates first.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "install/identity.h"

namespace zelvora::install {

// Creates the data and tmp directories (0755, with missing parents) unless
// something already stands at their paths.
Status CreateDirectories();

// Writes os_version and a line feed to ".os_version" and "osversion.dat" in
// the data directory; new files get 0644, existing ones keep their mode.
Status CreateVersionFiles(std::string_view os_version);

// The same operations on a tree below `root` ("" is the host itself), so that
// they can be exercised away from the host's fixed paths.
Status CreateDirectoriesUnder(std::string_view root);
Status CreateVersionFilesUnder(std::string_view root, std::string_view os_version);

}  // namespace zelvora::install
