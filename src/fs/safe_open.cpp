/*
 * Resolves paths one component at a time from an open directory, so that a symbolic link is
 * followed only if root owns it. Walk does the stepping for OpenDirectory, OpenDirectoryAt and
 * LocateEntry; the last stops before the final name and returns the directory's descriptor, that
 * name and its status, for callers to act on without resolving the path again. The text in `shown`
 * goes along for messages, while the descriptor decides where the walk really is.
 * OpenStateDirectory instead opens its path directly and then checks owner and mode on the
 * descriptor. CheckFileStatus holds the tests for a file already opened or examined.
 */
#include "fs/safe_open.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "fs/files.h"

namespace zelvora::fs {
namespace {

// As many links as the kernel follows in one path before it says ELOOP.
constexpr int kMaxLinks = 40;

// "/etc" and "yum" give "/etc/yum", "/" and "etc" give "/etc" without a double slash, and an empty
// dir counts as the root.
std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// "/etc//./yum/" gives "etc" and "yum". The leading slash is lost, so callers test for it
// themselves, and ".." is kept because after a link the parent directory is not what the text
// suggests.
std::deque<std::string> Components(std::string_view path) {
  std::deque<std::string> out;
  for (std::size_t i = 0; i < path.size();) {
    // Without a further slash find returns npos, and min turns that into the end of the path.
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view elem = path.substr(i, end - i);
    if (!elem.empty() && elem != ".") out.emplace_back(elem);
    i = end + 1;
  }
  return out;
}

Result<LoggedFd> OpenPath(int dirfd, const char* name, int flags, std::string_view shown) {
  const int fd = ::openat(dirfd, name, flags | O_CLOEXEC);
  if (fd < 0) return ErrnoFail(errno, "open", shown);
  return LoggedFd(fd, std::string(shown));
}

// The target of the symbolic link `name` in dirfd, read through a descriptor of
// the link itself so that the owner checked is the owner of the text read.
// Only a link root owns is read; any other is refused.
Result<std::string> RootOwnedLinkTarget(int dirfd, const std::string& name,
                                        std::string_view shown) {
  // O_PATH with O_NOFOLLOW opens the link itself. The status and the target below come from this
  // one descriptor, so swapping the name in between changes neither.
  auto link = OpenPath(dirfd, name.c_str(), O_PATH | O_NOFOLLOW, shown);
  if (!link) return Fail(link.error());
  struct stat st {};
  if (::fstat(link->get(), &st) != 0) return ErrnoFail(errno, "stat", shown);
  // The name was a link when the caller looked, but may be something else by now.
  if (!S_ISLNK(st.st_mode)) return ErrnoFail(ENOTDIR, "open", shown);
  if (st.st_uid != 0) {
    return Fail(
        fmt::format("{} is a symbolic link owned by uid {}, not followed", shown, st.st_uid));
  }
  char buf[PATH_MAX];
  // The empty name makes readlinkat read the link the descriptor stands for.
  const ssize_t n = ::readlinkat(link->get(), "", buf, sizeof buf);
  if (n < 0) return ErrnoFail(errno, "readlink", shown);
  // readlinkat cuts a long target without an error, so a completely filled buffer has to be taken
  // as too long.
  if (static_cast<std::size_t>(n) >= sizeof buf) return ErrnoFail(ENAMETOOLONG, "readlink", shown);
  return std::string(buf, static_cast<std::size_t>(n));
}

// Walks `todo` from the directory `dir` (shown as `shown`), leaving the
// descriptor of the last directory in `dir`. `links` counts the links followed
// across one whole resolution.
Status Walk(LoggedFd& dir, std::string& shown, std::deque<std::string> todo, MissingDirs missing,
            mode_t perm, int& links) {
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    // This is text for messages; the step to the parent is made by opening ".." from dir, which
    // gives the real parent even after a link was followed.
    const std::string next = name == ".." ? CleanPath(Join(shown, "..")) : Join(shown, name);
    // With these flags a symbolic link fails with ENOTDIR, just like a file that is no directory;
    // the code below tells the two apart.
    auto sub = OpenPath(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, next);
    if (!sub && sub.error().sys_errno() == ENOENT && missing == MissingDirs::kCreate) {
      // EEXIST is accepted because another process may have made the directory since the open
      // failed. The second open then judges what stands there, under the same flags.
      if (::mkdirat(dir.get(), name.c_str(), perm) != 0 && errno != EEXIST) {
        return ErrnoFail(errno, "mkdir", next);
      }
      sub = OpenPath(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, next);
    }
    if (sub) {
      dir = std::move(*sub);
      shown = next;
      continue;
    }
    // ENOTDIR is the one error that can mean a link; others, such as a missing directory or denied
    // access, end the walk.
    if (sub.error().sys_errno() != ENOTDIR) return Fail(sub.error());
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return ErrnoFail(errno, "stat", next);
    }
    if (!S_ISLNK(st.st_mode)) {
      return ErrnoFail(ENOTDIR, missing == MissingDirs::kCreate ? "mkdir" : "open", next);
    }
    auto target = RootOwnedLinkTarget(dir.get(), name, next);
    if (!target) return Fail(target.error());
    // The count is the caller's and covers the whole resolution, so links that point at each other
    // end here: 40 are followed and the next gives ELOOP.
    if (++links > kMaxLinks) return ErrnoFail(ELOOP, "open", next);
    std::deque<std::string> more = Components(*target);
    // The target's parts go before what is left. With "lib" a link to "usr/lib" and "x" still to
    // come, the list becomes "usr", "lib", "x". A relative target starts from dir, which is still
    // the directory holding the link.
    todo.insert(todo.begin(), more.begin(), more.end());
    // An absolute target restarts at the root. For a link to "/" itself no parts are added, and
    // this alone makes the step.
    if (target->starts_with('/')) {
      auto root = OpenPath(AT_FDCWD, "/", O_PATH | O_DIRECTORY, "/");
      if (!root) return Fail(root.error());
      dir = std::move(*root);
      shown.assign(1, '/');  // not = "/": g++ 12 -O2 warns falsely (-Wrestrict)
    }
  }
  return {};
}

Result<LoggedFd> StartOf(const std::string& path) {
  if (path.starts_with('/')) return OpenPath(AT_FDCWD, "/", O_PATH | O_DIRECTORY, "/");
  return OpenPath(AT_FDCWD, ".", O_PATH | O_DIRECTORY, ".");
}

}  // namespace

// Only the type bits are looked at, so a full st_mode such as 0120777 and a bare S_IFLNK both give
// "symbolic link".
std::string_view FileTypeName(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "regular file";
    case S_IFDIR:
      return "directory";
    case S_IFLNK:
      return "symbolic link";
    case S_IFIFO:
      return "named pipe";
    case S_IFSOCK:
      return "socket";
    case S_IFCHR:
      return "character device";
    case S_IFBLK:
      return "block device";
    default:
      return "file of unknown type";
  }
}

Error NotRegularFile(std::string_view path, mode_t mode) {
  return Error(fmt::format("{} is a {}, not a regular file", path, FileTypeName(mode)));
}

// The result is an O_PATH descriptor: it serves as the base for openat and the like, but its
// entries cannot be read through it. A path without components, such as "/" or ".", gives the
// starting directory.
Result<LoggedFd> OpenDirectory(const std::string& path, MissingDirs missing, mode_t perm) {
  auto dir = StartOf(path);
  if (!dir) return dir;
  std::string shown = path.starts_with('/') ? "/" : ".";
  int links = 0;
  if (auto walked = Walk(*dir, shown, Components(path), missing, perm, links); !walked) {
    return Fail(walked.error());
  }
  return dir;
}

Result<LoggedFd> OpenDirectoryAt(int dirfd, std::string_view shown_dir, std::string_view rel,
                                 MissingDirs missing, mode_t perm) {
  // Opening "." yields a separate descriptor, so the walk can replace it step by step while dirfd
  // stays the caller's.
  auto dir = OpenPath(dirfd, ".", O_PATH | O_DIRECTORY, shown_dir);
  if (!dir) return dir;
  std::string shown(shown_dir);
  int links = 0;
  // Components drops a leading slash, so "/a" and "a" both start at dirfd. An absolute link that
  // root owns still leads to the real root.
  if (auto walked = Walk(*dir, shown, Components(rel), missing, perm, links); !walked) {
    return Fail(walked.error());
  }
  return dir;
}

Result<LoggedFd> OpenStateDirectory(const std::string& path, MissingDirs missing) {
  if (missing == MissingDirs::kCreate) {
    const std::size_t slash = path.find_last_of('/');
    // Parents are made with 0755 and only the last directory with 0700. For "/x" the slash is at 0
    // and there is no parent to make.
    if (slash != std::string::npos && slash > 0) {
      if (Status made = MkdirAll(path.substr(0, slash), 0755); !made) return Fail(made.error());
    }
    // An existing entry is no error here; its type, owner and mode are checked below on the opened
    // descriptor.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoFail(errno, "mkdir", path);
  }
  // Opened for reading and not with O_PATH, because fchmod below does not work on an O_PATH
  // descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    // lstat serves only to name the type in the message; if it fails, the saved error of the open
    // is reported instead.
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(path.c_str(), &st) == 0) {
      return Fail(fmt::format("{} is a {}, not a directory", path, FileTypeName(st.st_mode)));
    }
    return ErrnoFail(err, "open", path);
  }
  LoggedFd dir(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrnoFail(errno, "stat", path);
  const uid_t own = ::geteuid();
  // Comes before the mode is changed, because root could otherwise alter a directory that belongs
  // to another account.
  if (st.st_uid != own) {
    const std::string expected = own == 0 ? "root" : fmt::format("uid {}", own);
    return Fail(fmt::format("{} is owned by uid {}, not {}", path, st.st_uid, expected));
  }
  // A caller that may create the directory gets its mode set to exactly 0700. Other callers change
  // nothing and are refused only if group or others may write: 0755 passes, 0775 does not.
  if (missing == MissingDirs::kCreate) {
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
      return ErrnoFail(errno, "chmod", path);
    }
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Fail(
        fmt::format("{} is writable by group or others (mode {:04o})", path, st.st_mode & 07777));
  }
  return dir;
}

Result<DirEntry> LocateEntry(const std::string& path, FinalLink link) {
  std::deque<std::string> parts = Components(path);
  // "/", "." and paths ending in ".." have no final name that could be created or replaced. They
  // fail in either case; stat only finds the type for the message.
  if (parts.empty() || parts.back() == "..") {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ErrnoFail(errno, "stat", path);
    return Fail(NotRegularFile(path, st.st_mode));
  }
  DirEntry entry;
  auto dir = StartOf(path);
  if (!dir) return Fail(dir.error());
  entry.dir = std::move(*dir);
  std::string shown = path.starts_with('/') ? "/" : ".";
  int links = 0;
  // Each turn walks to the directory of the final name and looks at that name. A followed link
  // starts another turn with its target, keeping dir and shown as the base for a relative one.
  for (;;) {
    entry.name = std::move(parts.back());
    parts.pop_back();
    if (auto walked = Walk(entry.dir, shown, std::move(parts), MissingDirs::kFail, 0, links);
        !walked) {
      return Fail(walked.error());
    }
    entry.path = Join(shown, entry.name);
    struct stat st {};
    if (::fstatat(entry.dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A missing final name is a success with an empty st, so that callers can create the file; a
      // missing directory on the way has already failed in Walk.
      if (errno != ENOENT) return ErrnoFail(errno, "stat", entry.path);
      // After a dangling link was followed, st still holds the link's status from the turn before
      // and would make the missing target look present.
      entry.st.reset();
      return entry;
    }
    entry.st = st;
    // A link of another account is returned with its own status and not refused here; callers that
    // want a regular file reject it by its type.
    if (!S_ISLNK(st.st_mode) || link == FinalLink::kNotFollowed || st.st_uid != 0) return entry;
    // The owner is checked again on the link's own descriptor, since the name may have changed
    // after fstatat.
    auto target = RootOwnedLinkTarget(entry.dir.get(), entry.name, entry.path);
    if (!target) return Fail(target.error());
    if (++links > kMaxLinks) return ErrnoFail(ELOOP, "open", entry.path);
    parts = Components(*target);
    if (parts.empty() || parts.back() == "..") {
      return Fail(Error(
          fmt::format("{} is a symbolic link to a directory, not a regular file", entry.path)));
    }
    if (target->starts_with('/')) {
      auto root = OpenPath(AT_FDCWD, "/", O_PATH | O_DIRECTORY, "/");
      if (!root) return Fail(root.error());
      entry.dir = std::move(*root);
      shown.assign(1, '/');  // not = "/": g++ 12 -O2 warns falsely (-Wrestrict)
    }
  }
}

Result<LoggedFd> OpenRegularFile(const std::string& path, int flags, FinalLink link) {
  auto entry = LocateEntry(path, link);
  if (!entry) return Fail(entry.error());
  // A missing file is refused here, so adding O_CREAT to flags would not make this function create
  // one.
  if (!entry->st) return ErrnoFail(ENOENT, "open", entry->path);
  // Tested before the open, because merely opening a device or a pipe can have effects.
  if (!S_ISREG(entry->st->st_mode)) return Fail(NotRegularFile(entry->path, entry->st->st_mode));
  // If a pipe was swapped in meanwhile, O_NONBLOCK lets the open return instead of waiting for a
  // writer. The flag stays set on the descriptor returned.
  auto file =
      OpenPath(entry->dir.get(), entry->name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK, entry->path);
  if (!file) {
    // Something else was put there since it was looked at.
    if (file.error().sys_errno() == ELOOP) return Fail(NotRegularFile(entry->path, S_IFLNK));
    return file;
  }
  // The first status belonged to the name; this one belongs to the file actually opened.
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return ErrnoFail(errno, "stat", entry->path);
  if (!S_ISREG(st.st_mode)) return Fail(NotRegularFile(entry->path, st.st_mode));
  return file;
}

Status CheckOpenedFile(int fd, std::string_view path, const FileDemands& demands) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrnoFail(errno, "stat", path);
  return CheckFileStatus(st, path, demands);
}

Status CheckFileStatus(const struct stat& st, std::string_view path, const FileDemands& demands) {
  // A negative written_as means there is no descriptor to compare with. Otherwise device and inode
  // must both match, as an inode number is unique only within one file system.
  if (demands.written_as >= 0) {
    struct stat written {};
    if (::fstat(demands.written_as, &written) != 0) return ErrnoFail(errno, "stat", path);
    if (written.st_dev != st.st_dev || written.st_ino != st.st_ino) {
      return Fail(fmt::format("{} is not the file root wrote there", path));
    }
  }
  // Applies whatever the demands are. More than one link means the file can be reached under
  // another name too, and a file already unlinked has 0 and is refused as well.
  if (st.st_nlink != 1) return Fail(fmt::format("{} has {} hard links, not 1", path, st.st_nlink));
  if (demands.owner && st.st_uid != *demands.owner) {
    const std::string expected =
        *demands.owner == 0 ? "root" : fmt::format("uid {}", *demands.owner);
    return Fail(fmt::format("{} is owned by uid {}, not {}", path, st.st_uid, expected));
  }
  // The mask is 022: mode 0664 leaves 020 and is refused, while 0644 leaves 0 and passes.
  if (demands.unwritable_by_others && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Fail(
        fmt::format("{} is writable by group or others (mode {:04o})", path, st.st_mode & 07777));
  }
  return {};
}

}  // namespace zelvora::fs
