// Files root reads or writes in a tree another account owns (the panel's
// account owns /usr/local/zelvora): the entry is opened once, without
// following a link and without blocking on a FIFO, it must be a regular file,
// and everything after the open goes through that one descriptor.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "fs/logged_fd.h"

namespace zelvora::fs {

// Opens path with flags plus O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC (mode for
// O_CREAT). Anything but a regular file there fails with
// "<path> is a <kind>, not a regular file"; other failures are the system's
// ("open <path>: permission denied").
Result<LoggedFd> OpenRegularFile(const std::string& path, int flags, mode_t mode = 0);

// Writes content as the whole of path, a file of uid:gid with exactly mode
// (the file-creation mask does not apply). A new file is created that way; an
// existing regular file is given that owner and mode before it is emptied, so
// the content is never readable by more than mode allows.
Status WriteOwnedFile(const std::string& path, std::string_view content, mode_t mode, uid_t uid,
                      gid_t gid);

// What stands at a path, in the words of the error above: "symbolic link",
// "named pipe", "directory", "socket", "character device", "block device".
std::string_view FileKindName(mode_t mode);

}  // namespace zelvora::fs
