// Unpacks gzip-compressed tar archives below a target directory. Only regular
// files and directories are created: links, devices and pipes are skipped, and
// no entry may land outside the target, whatever its name says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvora::release {

// Reads a gzip-compressed tar stream from fd (which stays open) and writes its
// files and directories below dst. Files get the entry's permission bits
// without set-id and sticky bits, reduced by the file-creation mask; existing
// files are truncated and keep their mode. Missing directories are created
// 0755. Owners and times are not applied. Nothing is undone after a failure.
Status UntarGz(const std::string& dst, int fd);

// dst joined with an archive entry's name and cleaned, so that an absolute
// name lands below dst too; nullopt when the result lies outside dst.
std::optional<std::string> ExtractionTarget(std::string_view dst, std::string_view name);

}  // namespace zelvora::release
