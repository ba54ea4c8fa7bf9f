// Small file-system operations shared by the installation steps. Most pass the
// operating system's error on unchanged ("open /x: permission denied"), so that
// the caller's own message supplies the context.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvora::fs {

// True when the entry's status can be read, following symbolic links; any
// failure (missing, dangling link, permission) counts as absent.
bool Exists(std::string_view path);

// Writes each element followed by one line feed as the file's new content
// (0666 before the mask for a new file). Written as RewriteFile writes
// (fs/pending_file.h): a new file renamed over the old one, which keeps its
// mode and owner; a link is followed only while root owns it. A line that
// cannot be written is logged and the rest are tried; then the old file stays.
Status WriteLines(const std::string& path, const std::vector<std::string>& lines);

// Writes data as the file's new content, the way RewriteFile does: a new file
// gets perm (before the mask), an existing one keeps its mode and owner.
Status WriteFile(const std::string& path, std::string_view data, mode_t perm);

// The whole content of a file, read to its end (files under /proc report no
// size). Failures read "open <path>: ..." or "read <path>: ...".
Result<std::string> ReadWholeFile(const std::string& path);

// Line `line_number` (from 0) of the file, without its line feed and a
// carriage return before it. A file of exactly `line_number` lines yields "".
// The file is opened as OpenRegularFile does (fs/safe_open.h), following a
// link only while root owns it.
Result<std::string> ReadLineNFromFile(const std::string& filename, int line_number);
// The same from an open descriptor, read from its current offset; filename
// names it in messages.
Result<std::string> ReadLineNFromFd(int fd, const std::string& filename, int line_number);

// Replaces every occurrence of orig by repl and writes the file back as
// RewriteFile does: through a link that root owns, keeping mode and owner.
Status ReplaceStringInFile(const std::string& filename, std::string_view orig,
                           std::string_view repl);

// Creates dir and its missing parents, each with perm; an existing directory is
// success, anything else standing there is "mkdir <dir>: not a directory".
Status MkdirAll(const std::string& dir, mode_t perm);

// Creates dir and its missing parents with perm unless something exists there;
// a regular file counts too, also when dir is written with a trailing slash.
Status CreateIfNotExists(const std::string& dir, mode_t perm);

// Removes path and everything below it; refuses anything that resolves to "/".
// A path whose status cannot be read (missing, dangling link) is left alone.
Status Remove(const std::string& path);

// Removes what stands at path as Remove does, judging by the entry itself: a
// link is removed whether or not it resolves (a dangling one too), never
// followed. For names the installer makes its own link at.
Status RemoveEntry(const std::string& path);

// Gives path and everything below it to uid:gid; links are re-owned, not
// followed. Each entry is changed through a descriptor of its own, and anything
// but a directory with a second name (a hard link) stops the walk: it may be a
// file of root's from outside the tree ("<path> has 2 hard links, not 1").
// Entries before it keep their new owner.
Status ChownRecursively(const std::string& path, uid_t uid, gid_t gid);

// The shortest equivalent of a slash-separated path, by pure text processing:
// repeated slashes, "." and trailing slashes dropped, ".." resolved against the
// element before it ("/.." is "/"); "" becomes ".".
std::string CleanPath(std::string_view path);

// The longest line ReadLineNFromFile accepts, in bytes, without its line feed.
inline constexpr std::size_t kMaxLineLength = 65535;

}  // namespace zelvora::fs
