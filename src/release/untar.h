// Unpacks gzip-compressed tar archives below a target directory. Only regular
// files and directories are created: links, devices and pipes are skipped, and
// no entry may land outside the target, whatever its name says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fs/logged_fd.h"
#include "release/verified_archive.h"

namespace zelvora::release {

// Reads the verified archive's gzip-compressed tar stream from its first byte
// (through the descriptor it was written and checked on) and writes its files
// and directories below dst.
// Every entry's path is walked from dst with openat and O_NOFOLLOW; a link on
// the way is followed only while root owns it (the host's own layout, such as
// a merged /usr), never one of another account. Each file is written as a new
// file renamed over its name, so a link or another name (hard link) of an old
// file there is never written through. A new file gets the entry's permission
// bits without set-id and sticky bits, reduced by the file-creation mask; one
// that replaces a regular file gets that file's mode, as truncating it would
// have kept it, less set-id bits and write bits for group and others. Every
// file belongs to the writer (root), also one that replaces a file of another
// owner: neither the archive's owner fields nor an old file's owner are
// applied, so a file another account planted at an entry's name does not make
// that account the owner of what root wrote. Missing directories are created
// 0755. Times are not applied. Nothing is undone after a failure. Each file's
// write to the disk starts once it is complete, and extraction ends when all of
// them and their directories' entries are on the disk (fs/durable.h).
Status UntarGz(const std::string& dst, VerifiedArchive& archive);

// UntarGz that also hands back a read-only descriptor of the file written for
// the archive's regular file `member` (its path below dst, such as
// "update/update"): the very file extraction wrote, whatever is put at its
// name afterwards. An archive without such a file fails ("the archive holds
// no file "update/update"").
Result<fs::LoggedFd> UntarGzKeeping(const std::string& dst, VerifiedArchive& archive,
                                    std::string_view member);

// dst joined with an archive entry's name and cleaned, so that an absolute
// name lands below dst too; nullopt when the result lies outside dst.
std::optional<std::string> ExtractionTarget(std::string_view dst, std::string_view name);

}  // namespace zelvora::release
