/*
 * Opens regular files by path and rewrites them whole through a single descriptor. OpenRegularFile
 * turns away links at the open and other kinds by fstat on what it got. WriteOwnedFile builds on
 * it and sets owner, mode, length and content in that order, so a failure leaves the earlier steps
 * done.
 */
#include "fs/owned_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/output.h"

namespace zelvora::fs {
namespace {

std::unexpected<Error> NotRegular(const std::string& path, mode_t mode) {
  return Fail(fmt::format("{} is a {}, not a regular file", path, FileKindName(mode)));
}

}  // namespace

std::string_view FileKindName(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "regular file";
    case S_IFLNK:
      return "symbolic link";
    case S_IFIFO:
      return "named pipe";
    case S_IFDIR:
      return "directory";
    case S_IFSOCK:
      return "socket";
    case S_IFCHR:
      return "character device";
    case S_IFBLK:
      return "block device";
    default:
      return "special file";
  }
}

Result<LoggedFd> OpenRegularFile(const std::string& path, int flags, mode_t mode) {
  const int raw = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (raw < 0) {
    // Saved first, since lstat may overwrite errno.
    const int err = errno;
    // A link (ELOOP), a FIFO without a reader or a socket (ENXIO), a directory
    // (EISDIR): name what stands there rather than the bare system error.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return NotRegular(path, st.st_mode);
    return ErrnoFail(err, "open", path);
  }
  LoggedFd fd(raw, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ErrnoFail(errno, "stat", path);
  // A directory or FIFO opened for reading gets this far, so the kind is checked on the
  // descriptor.
  if (!S_ISREG(st.st_mode)) return NotRegular(path, st.st_mode);
  return fd;
}

Status WriteOwnedFile(const std::string& path, std::string_view content, mode_t mode, uid_t uid,
                      gid_t gid) {
  // 0600 keeps a new file private until its owner and mode are set; without O_TRUNC, a failure
  // before ftruncate leaves the old content intact.
  auto fd = OpenRegularFile(path, O_WRONLY | O_CREAT, 0600);
  if (!fd) return Fail(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return ErrnoFail(errno, "stat", path);
  if ((st.st_uid != uid || st.st_gid != gid) && ::fchown(fd->get(), uid, gid) != 0) {
    return ErrnoFail(errno, "chown", path);
  }
  // After the chown, which clears set-id bits, so that the mode is exactly mode.
  if (::fchmod(fd->get(), mode) != 0) return ErrnoFail(errno, "chmod", path);
  if (::ftruncate(fd->get(), 0) != 0) return ErrnoFail(errno, "truncate", path);
  if (auto written = WriteAll(fd->get(), content, path); !written) return written;
  // Closed by hand to return the failure, which LoggedFd would only log; release prevents a second
  // close.
  if (::close(fd->release()) != 0) return ErrnoFail(errno, "close", path);
  return {};
}

}  // namespace zelvora::fs
