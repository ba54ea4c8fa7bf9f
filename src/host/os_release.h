// The host's identity as /etc/os-release states it: the distribution's NAME
// and VERSION_ID, which select the installation profiles that fit the host.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace zelvora::host {

inline constexpr char kOsReleasePath[] = "/etc/os-release";

struct OsRelease {
  std::string name;        // NAME, empty when the file has none
  std::string version_id;  // VERSION_ID, empty when the file has none
};

// The values found so far and, when reading stopped on an error, that error.
struct OsReleaseResult {
  OsRelease release;
  std::optional<Error> error;
};

// Reads /etc/os-release.
OsReleaseResult GetOsRelease();

// Reads an os-release file at any path with the same line rules: a line ends at
// a line feed (a carriage return before it is dropped) and holds at most 65,535
// bytes; "KEY=VALUE" is split at every "=", the key kept as read and the value
// being the second piece with every double quote removed; the last NAME and
// VERSION_ID lines win. A line that is too long, or a read failure with no
// unfinished line waiting, ends the reading quietly with the values found so far.
OsReleaseResult ReadOsRelease(const std::string& path);

}  // namespace zelvora::host
