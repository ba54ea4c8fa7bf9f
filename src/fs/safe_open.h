// Opening paths as root in trees that another account controls. The panel's
// account owns /usr/local/zelvora, and the installer runs again on the same
// host, so nothing it does there as root may follow a link or open a special
// file that the account planted. Paths are walked one component at a time with
// openat and O_NOFOLLOW; a symbolic link on the way is followed only when root
// owns it (the host's own layout, such as a merged /usr, or the SELinux
// configuration's link), never when another account does.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fs/logged_fd.h"

namespace zelvora::fs {

// What a mode's file type is, in words: "regular file", "directory",
// "symbolic link", "named pipe", "socket", "character device", "block device".
std::string_view FileTypeName(mode_t mode);

// "<path> is a <type>, not a regular file".
Error NotRegularFile(std::string_view path, mode_t mode);

// What a walk does where a directory of the path is missing.
enum class MissingDirs { kFail, kCreate };

// Opens the directory at path (absolute, or relative to the working directory)
// one component at a time, as described above; with kCreate, missing
// directories are made with perm (before the file-creation mask). Failures name
// the component: "open /a/b: no such file or directory", "mkdir /a/b: not a
// directory", "/a/b is a symbolic link owned by uid 65534, not followed".
// The descriptor is an O_PATH one, for the *at calls.
Result<LoggedFd> OpenDirectory(const std::string& path, MissingDirs missing = MissingDirs::kFail,
                               mode_t perm = 0755);

// The same for rel below the open directory dirfd, which messages show as shown_dir.
Result<LoggedFd> OpenDirectoryAt(int dirfd, std::string_view shown_dir, std::string_view rel,
                                 MissingDirs missing = MissingDirs::kFail, mode_t perm = 0755);

// A directory in which root keeps its own state (the journal an installation
// resumes from, the last release it accepted), owned by the installer's user
// (root) and entered by nobody else. With kCreate it is made when missing
// (missing parents 0755) and given mode 0700. One that is a symbolic link or
// anything but a directory, one of another owner, and (without kCreate) one
// others may write to are refused, since their owner could put back an older
// state: "<path> is a symbolic link, not a directory", "<path> is owned by uid
// 1000, not root", "<path> is writable by group or others (mode 0777)". A
// missing one without kCreate fails with kind kNotExist. The descriptor is a
// read-only one of the directory.
Result<LoggedFd> OpenStateDirectory(const std::string& path, MissingDirs missing);

// What happens to a symbolic link at a path's final component.
enum class FinalLink {
  kNotFollowed,      // it is looked at itself
  kFollowRootOwned,  // followed while root owns it; one of another account stays a link
};

// The final component of a path: the directory that holds it, its name there,
// and what stands there now.
struct DirEntry {
  LoggedFd dir;                   // O_PATH descriptor of the directory
  std::string name;               // the entry's name in it
  std::string path;               // the whole path, after the links followed, for messages
  std::optional<struct stat> st;  // not following a link; empty when nothing stands there
};

// Opens path's directory as OpenDirectory does and looks at its final
// component, following a link there as `link` says.
Result<DirEntry> LocateEntry(const std::string& path, FinalLink link);

// Opens the existing regular file at path with flags (O_RDONLY or O_RDWR) and
// O_NOFOLLOW | O_NONBLOCK, so that a named pipe cannot stall the installer, and
// checks with fstat what was opened. Anything but a regular file fails as
// "<path> is a <type>, not a regular file"; a link counts as one unless `link`
// lets it be followed.
Result<LoggedFd> OpenRegularFile(const std::string& path, int flags, FinalLink link);

// What root requires of a file in another account's tree before it changes
// the file's mode or owner or runs it, checked on the open descriptor (the name
// may meanwhile stand for something else). One link always: a second name may
// be one of root's files elsewhere, linked in where the kernel does not
// protect hard links.
struct FileDemands {
  // The owner root made the file for or expects; empty for any.
  std::optional<uid_t> owner;
  // No write bit for group or others: nobody else could have changed it.
  bool unwritable_by_others = false;
  // When >= 0, a descriptor of the file root wrote there itself: the file must
  // be that one, not another put at its name since.
  int written_as = -1;
};

// Checks the file open at fd (a file other than a directory) with fstat.
// Failures name the path: "<path> is not the file root wrote there", "<path>
// has 2 hard links, not 1", "<path> is owned by uid 65534, not root" ("not uid
// 1000"), "<path> is writable by group or others (mode 0666)".
Status CheckOpenedFile(int fd, std::string_view path, const FileDemands& demands);
// The same on a status already read from the descriptor.
Status CheckFileStatus(const struct stat& st, std::string_view path, const FileDemands& demands);

}  // namespace zelvora::fs
