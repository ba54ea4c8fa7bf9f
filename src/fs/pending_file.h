// New content for a file goes into a new file beside it, created with
// O_EXCL | O_NOFOLLOW, and is renamed over the final name only when complete:
// a link standing at the name is replaced, never written through, no other
// name of an old file (a hard link) is touched, and a failure leaves the old
// file as it was and no half-written file behind. A process killed meanwhile
// leaves the new file under its hidden name, for the next writer to remove.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "fs/logged_fd.h"

namespace zelvora::fs {

class PendingFile {
 public:
  // Creates ".<name>.<random>.part" in the directory dirfd with perm (reduced
  // by the file-creation mask): a hidden name that no "*.repo"-style pattern of
  // the directory's readers matches. `path` names the final file in messages.
  static Result<PendingFile> Create(int dirfd, const std::string& name, std::string path,
                                    mode_t perm);
  // The same for bytes that nobody else may reach before the caller has
  // checked them (a download into a directory another account owns): the new
  // file has no name at all until it is committed (O_TMPFILE), so no account
  // can rename it away and keep it; where the file system cannot make such a
  // file, it lies in a directory of its own, ".<name>.<random>.part", that only
  // root may enter.
  static Result<PendingFile> CreateUnnamed(int dirfd, const std::string& name, std::string path,
                                           mode_t perm);

  PendingFile(PendingFile&&) noexcept = default;
  PendingFile& operator=(PendingFile&&) noexcept = delete;
  PendingFile(const PendingFile&) = delete;
  ~PendingFile();  // removes the new file unless it was committed

  int fd() const { return file_.get(); }
  const std::string& path() const { return path_; }

  // Gives the new file an owner, then a mode (in that order: a change of owner
  // clears the set-id bits).
  Status SetOwnerAndMode(uid_t uid, gid_t gid, mode_t mode);
  // Syncs and closes the new file, renames it over the final name and syncs
  // the directory: after a power cut the name holds the old file or the whole
  // new one (fs/durable.h).
  Status Commit();
  // The same, handing over the descriptor, for a reader that must see exactly
  // the bytes written, whatever is done to the name afterwards.
  Result<LoggedFd> CommitKeepingOpen();
  // Renames the new file over the final name without waiting for the disk and
  // hands over its descriptor, for a WriteBack (fs/durable.h) that makes many
  // files durable together.
  Result<LoggedFd> CommitForWriteBack();
  // A read-only descriptor of the new file itself, which stays valid after the
  // commit: a program root runs must not be open for writing.
  Result<LoggedFd> ReopenReadOnly() const;

 private:
  // Where the new file is until it is committed.
  enum class Kind {
    kHidden,      // at `temp_` in the directory
    kUnnamed,     // nowhere
    kPrivateDir,  // at `name_` in the directory `temp_`, open as `private_dir_`
  };
  PendingFile(Kind kind, UniqueFd dir, std::string name, std::string temp, std::string path,
              LoggedFd file, UniqueFd private_dir = {})
      : kind_(kind),
        dir_(std::move(dir)),
        name_(std::move(name)),
        temp_(std::move(temp)),
        path_(std::move(path)),
        file_(std::move(file)),
        private_dir_(std::move(private_dir)) {}
  static Result<PendingFile> CreateInPrivateDir(UniqueFd dir, const std::string& name,
                                                std::string path, mode_t perm);
  // Gives the new file its final name; the descriptor is still open.
  Status PutInPlace();
  // For an unnamed file: a hidden name beside the final one, at last.
  Status LinkUnnamed();

  Kind kind_;
  UniqueFd dir_;
  std::string name_;
  std::string temp_;
  std::string path_;
  LoggedFd file_;
  UniqueFd private_dir_;
  bool done_ = false;
};

// Removes the new files that a PendingFile for `name` left in the directory
// dirfd when its process was killed before it could commit or remove them:
// regular files named as Create names them for `name`, and directories so
// named that only their owner, root, may enter (CreateUnnamed's), with what
// they hold; nothing else (a link, or another directory of that form, stays). `path` names the
// final file in messages. ReplaceFile, RewriteFile and WriteOwnedFile do this first, and so do
// downloads; extraction, writing thousands of files, reads each directory once
// (AbandonedPendingFiles).
Status RemoveAbandonedPendingFiles(int dirfd, const std::string& name, const std::string& path);

// The names in one directory that a PendingFile could have left, read once,
// for a writer of many files there: each file's own are then removed as
// RemoveAbandonedPendingFiles removes them, without reading the directory again.
class AbandonedPendingFiles {
 public:
  // `path` names the directory in messages.
  static Result<AbandonedPendingFiles> Scan(int dirfd, const std::string& path);
  // Removes what was left for `name` in dirfd, the directory scanned; `path`
  // names the final file in messages.
  Status RemoveFor(int dirfd, const std::string& name, const std::string& path);

 private:
  // The new files' names by the (possibly shortened) name they were for.
  std::map<std::string, std::vector<std::string>, std::less<>> by_name_;
};

// Writes content as path's new file with perm (before the mask), whatever
// stands at path now: a link or any other entry there is replaced. For files
// the installer owns outright: downloads, repository files, /etc/dhcpd.conf.
Status ReplaceFile(const std::string& path, std::string_view content, mode_t perm);

// Rewrites a file in place: a symbolic link at path is followed while root owns
// it; one of another account, or anything else but a regular file, is refused
// ("<path> is a <type>, not a regular file"). The new content keeps the old
// file's mode and owner, as truncation would; a new file gets perm (before the
// mask). For version files, markers, drop-ins and the SELinux configuration.
Status RewriteFile(const std::string& path, std::string_view content, mode_t perm);
// RewriteFile's first half: the new file, with the old one's owner and mode,
// ready for the content and Commit.
Result<PendingFile> BeginRewrite(const std::string& path, mode_t perm);

// Writes a file that must end with exactly mode, uid and gid: what stands at
// path must be a regular file or nothing (a link, even a dangling one, or a
// pipe is refused as above); the new file gets its owner and mode before the
// first byte is written. For files holding secrets: authentication data,
// database credentials.
Status WriteOwnedFile(const std::string& path, std::string_view content, mode_t mode, uid_t uid,
                      gid_t gid);

}  // namespace zelvora::fs
