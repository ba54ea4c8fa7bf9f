/*
 * Replaces files by writing the new content into a separate file and renaming it over the final
 * name. A caller such as ReplaceFile locates the directory entry, sweeps leftovers of killed
 * writers, creates a PendingFile, writes through its descriptor and commits. Kind says where the
 * new file lies meanwhile, and PutInPlace, ReopenReadOnly and the destructor each branch on it, so
 * a new kind needs a case in all three. done_ turns true only once the rename has succeeded; until
 * then the destructor cleans up. TemporaryName and PendingNameFor must agree on the form of the
 * hidden name, or the sweep misses leftovers.
 */
#include "fs/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "base/output.h"
#include "fs/durable.h"
#include "fs/rand_string.h"
#include "fs/safe_open.h"

namespace zelvora::fs {
namespace {

// Leaves room in a 255-byte name for the dot, the random part and the suffix.
constexpr std::size_t kMaxKeptName = 200;
// PendingNameFor counts back by this length, so after a change here files left under names of the
// old length are no longer recognized.
constexpr int kRandomLength = 12;
constexpr int kCreateTries = 10;

// The longest result is 1 + 200 + 1 + 12 + 5 = 219 bytes. A longer name loses its end here, while
// the final rename still uses the full name.
std::string TemporaryName(const std::string& name) {
  return fmt::format(".{}.{}.part", name.substr(0, kMaxKeptName), RandString(kRandomLength));
}

// The name a TemporaryName was made for, as it keeps it (its first kMaxKeptName
// bytes): the middle of ".<name>.<random>.part"; nothing for any other name.
std::optional<std::string_view> PendingNameFor(std::string_view candidate) {
  constexpr std::string_view kTail = ".part";
  // The two dots, the random part and the tail make 1 + 1 + 12 + 5 = 19 bytes. A candidate of
  // exactly 19 would have an empty name in the middle, which is why the test below is <= and not
  // <.
  constexpr std::size_t kFixed = 1 + 1 + kRandomLength + kTail.size();
  if (candidate.size() <= kFixed || candidate.front() != '.' || !candidate.ends_with(kTail)) {
    return std::nullopt;
  }
  // Counting from the end lets the name itself contain dots. For ".foo.abcdefghijkl.part", 22
  // bytes long, this is 22 - 5 - 12 = 5, the byte before it is the second dot, and the name
  // returned is the 3 bytes from index 1, "foo".
  const std::size_t random_at = candidate.size() - kTail.size() - kRandomLength;
  if (candidate[random_at - 1] != '.') return std::nullopt;
  const bool random = std::ranges::all_of(candidate.substr(random_at, kRandomLength), [](char c) {
    return kRandAlphabet.find(c) != std::string_view::npos;
  });
  if (!random) return std::nullopt;
  return candidate.substr(1, random_at - 2);
}

// The directory part of a path in messages ("/etc" of "/etc/dhcpd.conf").
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 is the root itself: "/x" gives "/", where the plain substr would give an
  // empty text.
  return slash == 0 ? "/" : path.substr(0, slash);
}

// closedir also closes the descriptor that fdopendir took over, so after a successful fdopendir
// nothing else may close it.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// When the write fails the file is left uncommitted, and the caller's PendingFile removes it on
// destruction.
Status WriteAndCommit(PendingFile& file, std::string_view content) {
  if (auto written = WriteAll(file.fd(), content, file.path()); !written) return written;
  return file.Commit();
}

// A PendingFile keeps a descriptor of its own, because its destructor and commit need the
// directory even after the caller has closed dirfd.
Result<UniqueFd> DupDirectory(int dirfd, const std::string& path) {
  const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return ErrnoFail(errno, "open", path);
  return UniqueFd(dup);
}

// The file systems and kernels without unnamed files say so.
bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Removes the entries of a directory left by CreateInPrivateDir (its file) and
// then the directory.
void RemovePrivateDir(int dirfd, const std::string& name) {
  const int own = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Removal is best effort: this function reports nothing, and a directory that cannot be opened
  // simply stays.
  if (own < 0) return;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
  if (!dir) {
    ::close(own);
    return;
  }
  // The names are collected first, so that no entry is removed while readdir is still going
  // through the directory.
  std::vector<std::string> entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") entries.emplace_back(entry_name);
  }
  // Flag 0 removes files but not subdirectories. If one is inside, the directory is not empty, the
  // removal below fails and it stays.
  for (const std::string& entry : entries) ::unlinkat(::dirfd(dir.get()), entry.c_str(), 0);
  ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

Result<PendingFile> PendingFile::Create(int dirfd, const std::string& name, std::string path,
                                        mode_t perm) {
  auto dir = DupDirectory(dirfd, path);
  if (!dir) return Fail(dir.error());
  // Only a name already taken is worth another random name; other errors return at once. With i
  // from 0 to 9, the tenth collision is reported as EEXIST.
  for (int i = 0;; ++i) {
    std::string temp = TemporaryName(name);
    const int fd = ::openat(dir->get(), temp.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
    if (fd >= 0) {
      // The descriptor gets its owner before path is moved into the PendingFile below; in the
      // other order this line would see an emptied path.
      LoggedFd file(fd, path);
      return PendingFile(Kind::kHidden, std::move(*dir), name, std::move(temp), std::move(path),
                         std::move(file));
    }
    if (errno != EEXIST || i + 1 >= kCreateTries) return ErrnoFail(errno, "open", path);
  }
}

Result<PendingFile> PendingFile::CreateUnnamed(int dirfd, const std::string& name, std::string path,
                                               mode_t perm) {
  auto dir = DupDirectory(dirfd, path);
  if (!dir) return Fail(dir.error());
  // O_TMPFILE takes the directory, here ".", instead of a file name. O_EXCL must not be added:
  // with O_TMPFILE it forbids giving the file a name later, and LinkUnnamed would fail.
  const int fd = ::openat(dir->get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, perm);
  if (fd >= 0) {
    LoggedFd file(fd, path);
    // The empty temp_ marks a file that has no link yet; LinkUnnamed fills it in.
    return PendingFile(Kind::kUnnamed, std::move(*dir), name, "", std::move(path), std::move(file));
  }
  // Only an error that means unnamed files are unsupported leads to the private directory. Others,
  // such as a full disk, are returned as they are.
  if (!NoUnnamedFiles(errno)) return ErrnoFail(errno, "open", path);
  return CreateInPrivateDir(std::move(*dir), name, std::move(path), perm);
}

Result<PendingFile> PendingFile::CreateInPrivateDir(UniqueFd dir, const std::string& name,
                                                    std::string path, mode_t perm) {
  std::string temp;
  for (int i = 0;; ++i) {
    temp = TemporaryName(name);
    // The file-creation mask can only take bits away from 0700, so group and others never get
    // access, not even for a moment.
    if (::mkdirat(dir.get(), temp.c_str(), 0700) == 0) break;
    if (errno != EEXIST || i + 1 >= kCreateTries) return ErrnoFail(errno, "mkdir", path);
  }
  // The directory opened must be the one just made, not one the directory's
  // owner put at its name meanwhile.
  const int own = ::openat(dir.get(), temp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (own < 0) return ErrnoFail(errno, "open", path);
  UniqueFd private_dir(own);
  struct stat st {};
  if (::fstat(own, &st) != 0) return ErrnoFail(errno, "stat", path);
  // The descriptor pins what was opened, so this check cannot be undone by a later rename. A
  // directory of mode 0755 gives 0755 & 077 = 055 and is refused; 0700 gives 0.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return Fail(fmt::format("{}: the new file's directory was replaced", path));
  }
  const int fd =
      ::openat(own, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
  if (fd < 0) {
    // Saved first because the unlinkat below may overwrite errno.
    const int err = errno;
    ::unlinkat(dir.get(), temp.c_str(), AT_REMOVEDIR);
    return ErrnoFail(err, "open", path);
  }
  LoggedFd file(fd, path);
  return PendingFile(Kind::kPrivateDir, std::move(dir), name, std::move(temp), std::move(path),
                     std::move(file), std::move(private_dir));
}

PendingFile::~PendingFile() {
  // A moved-from object has no directory descriptor left and must not remove the file that now
  // belongs to the object moved to.
  if (done_ || !dir_) return;
  // For an unnamed file that was never linked, closing the last descriptor is what frees it; there
  // is no name to remove.
  file_.Close();
  switch (kind_) {
    case Kind::kHidden:
      ::unlinkat(dir_.get(), temp_.c_str(), 0);
      break;
    case Kind::kUnnamed:
      // A name exists here only if LinkUnnamed succeeded and the rename after it failed.
      if (!temp_.empty()) ::unlinkat(dir_.get(), temp_.c_str(), 0);
      break;
    case Kind::kPrivateDir:
      ::unlinkat(private_dir_.get(), name_.c_str(), 0);
      ::unlinkat(dir_.get(), temp_.c_str(), AT_REMOVEDIR);
      break;
  }
}

// linkat refuses a name that exists, so it cannot replace the old file. The file is therefore
// linked under a hidden name first, and PutInPlace renames that one over the final name.
Status PendingFile::LinkUnnamed() {
  for (int i = 0;; ++i) {
    std::string temp = TemporaryName(name_);
    if (::linkat(file_.get(), "", dir_.get(), temp.c_str(), AT_EMPTY_PATH) == 0) {
      temp_ = std::move(temp);
      return {};
    }
    // Without CAP_DAC_READ_SEARCH the descriptor's own link in /proc does it.
    if (errno == ENOENT || errno == EPERM) {
      const std::string self = fmt::format("/proc/self/fd/{}", file_.get());
      // The entry in /proc is a symbolic link; without AT_SYMLINK_FOLLOW the call would try to
      // link that entry instead of the open file.
      if (::linkat(AT_FDCWD, self.c_str(), dir_.get(), temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_ = std::move(temp);
        return {};
      }
    }
    // errno comes from the last linkat tried. EEXIST from either form leads to a fresh name.
    if (errno != EEXIST || i + 1 >= kCreateTries) return ErrnoFail(errno, "link", path_);
  }
}

Status PendingFile::PutInPlace() {
  switch (kind_) {
    case Kind::kHidden:
      break;
    case Kind::kUnnamed:
      // A call after a failed rename finds temp_ set and goes straight to the rename instead of
      // adding a second link.
      if (temp_.empty()) {
        if (Status linked = LinkUnnamed(); !linked) return linked;
      }
      break;
    case Kind::kPrivateDir:
      // The file already bears its final name inside the private directory, so one rename between
      // the two directories places it. The emptied directory is then removed, and a failure of
      // that is ignored because the file is in place.
      if (::renameat(private_dir_.get(), name_.c_str(), dir_.get(), name_.c_str()) != 0) {
        return ErrnoFail(errno, "rename", path_);
      }
      ::unlinkat(dir_.get(), temp_.c_str(), AT_REMOVEDIR);
      done_ = true;
      return {};
  }
  if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) {
    return ErrnoFail(errno, "rename", path_);
  }
  // Set after the rename and not before, so that a failed rename still leaves the destructor its
  // work.
  done_ = true;
  return {};
}

// Call this before a commit: it needs file_, which the commit gives away, and the temporary place,
// which the rename empties.
Result<LoggedFd> PendingFile::ReopenReadOnly() const {
  // O_NONBLOCK keeps the open from hanging if a named pipe stands at the name by now.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  switch (kind_) {
    case Kind::kHidden:
      fd = ::openat(dir_.get(), temp_.c_str(), flags);
      break;
    case Kind::kUnnamed:
      // O_NOFOLLOW is dropped because the path in /proc is itself a symbolic link and would be
      // refused.
      fd = ::open(fmt::format("/proc/self/fd/{}", file_.get()).c_str(), flags & ~O_NOFOLLOW);
      break;
    case Kind::kPrivateDir:
      fd = ::openat(private_dir_.get(), name_.c_str(), flags);
      break;
  }
  if (fd < 0) return ErrnoFail(errno, "open", path_);
  LoggedFd reopened(fd, path_);
  struct stat written {
  }, opened{};
  if (::fstat(file_.get(), &written) != 0 || ::fstat(fd, &opened) != 0) {
    return ErrnoFail(errno, "stat", path_);
  }
  // Device and inode number together identify a file. Since file_ is still open, its inode number
  // cannot have been reused for another file.
  if (written.st_dev != opened.st_dev || written.st_ino != opened.st_ino) {
    return Fail(fmt::format("{}: the new file was replaced while it was written", path_));
  }
  return reopened;
}

Status PendingFile::SetOwnerAndMode(uid_t uid, gid_t gid, mode_t mode) {
  if (::fchown(file_.get(), uid, gid) != 0) return ErrnoFail(errno, "chown", path_);
  // Callers may pass a whole st_mode, and the mask drops the type bits: 0100644 becomes 0644.
  // Unlike the mode given at creation, this one is not reduced by the file-creation mask.
  if (::fchmod(file_.get(), mode & 07777) != 0) return ErrnoFail(errno, "chmod", path_);
  return {};
}

// An error does not prove that the old file is still there: the directory sync and the close come
// after the rename, when the new file already has the name.
Status PendingFile::Commit() {
  auto file = CommitKeepingOpen();
  if (!file) return Fail(file.error());
  // The close result counts: it may be the first sign that the data did not reach the disk.
  if (::close(file->release()) != 0) return ErrnoFail(errno, "close", path_);
  return {};
}

Result<LoggedFd> PendingFile::CommitKeepingOpen() {
  // The content reaches the disk before the name does, and the name right after.
  if (::fsync(file_.get()) != 0) return ErrnoFail(errno, "sync", path_);
  auto file = CommitForWriteBack();
  if (!file) return file;
  if (Status synced = SyncDirectory(dir_.get(), DirectoryOf(path_)); !synced) {
    return Fail(synced.error());
  }
  return file;
}

Result<LoggedFd> PendingFile::CommitForWriteBack() {
  if (Status placed = PutInPlace(); !placed) return Fail(placed.error());
  // From here on fd() no longer gives the new file; the caller's LoggedFd owns the descriptor.
  return std::move(file_);
}

Result<AbandonedPendingFiles> AbandonedPendingFiles::Scan(int dirfd, const std::string& path) {
  // A fresh open of "." is needed instead of a duplicate: LocateEntry returns O_PATH descriptors,
  // which cannot be read, and a duplicate would share its read position with dirfd.
  const int own = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return ErrnoFail(errno, "open", path);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
  if (!dir) {
    const int err = errno;
    ::close(own);
    return ErrnoFail(err, "fdopendir", path);
  }
  AbandonedPendingFiles found;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared each time because the work on the previous entry may have set it.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (const auto name = PendingNameFor(entry->d_name)) {
      auto at = found.by_name_.find(*name);
      // The 0 is the vector's size, so a new key starts with an empty list.
      if (at == found.by_name_.end()) at = found.by_name_.emplace(std::string(*name), 0).first;
      at->second.emplace_back(entry->d_name);
    }
  }
  if (errno != 0) return ErrnoFail(errno, "readdirent", path);
  return found;
}

Status AbandonedPendingFiles::RemoveFor(int dirfd, const std::string& name,
                                        const std::string& path) {
  // Shortened as TemporaryName shortens it, or long names would never match. Names that share
  // their first 200 bytes share one key, so their leftovers are removed together.
  const auto at = by_name_.find(std::string_view(name).substr(0, kMaxKeptName));
  if (at == by_name_.end()) return {};
  // Taken out before the erase destroys the list. A second call for the same name then finds
  // nothing to do, even if this one fails halfway.
  const std::vector<std::string> abandoned = std::move(at->second);
  by_name_.erase(at);
  for (const std::string& leftover : abandoned) {
    // Only a regular file, or a directory only root may enter, is one of ours;
    // a link is removed never, followed never.
    struct stat st {};
    if (::fstatat(dirfd, leftover.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
      RemovePrivateDir(dirfd, leftover);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    // ENOENT means the leftover is already gone, which is the result wanted.
    if (::unlinkat(dirfd, leftover.c_str(), 0) != 0 && errno != ENOENT) {
      return ErrnoFail(errno, "unlinkat", path);
    }
  }
  return {};
}

Status RemoveAbandonedPendingFiles(int dirfd, const std::string& name, const std::string& path) {
  auto found = AbandonedPendingFiles::Scan(dirfd, path);
  if (!found) return Fail(found.error());
  return found->RemoveFor(dirfd, name, path);
}

Status ReplaceFile(const std::string& path, std::string_view content, mode_t perm) {
  auto entry = LocateEntry(path, FinalLink::kNotFollowed);
  if (!entry) return Fail(entry.error());
  // The sweep has to come before Create, because the new file's own hidden name would match it
  // too.
  if (Status swept = RemoveAbandonedPendingFiles(entry->dir.get(), entry->name, entry->path);
      !swept) {
    return swept;
  }
  auto file = PendingFile::Create(entry->dir.get(), entry->name, entry->path, perm);
  if (!file) return Fail(file.error());
  return WriteAndCommit(*file, content);
}

Result<PendingFile> BeginRewrite(const std::string& path, mode_t perm) {
  auto entry = LocateEntry(path, FinalLink::kFollowRootOwned);
  if (!entry) return Fail(entry.error());
  const auto& old = entry->st;
  // LocateEntry hands back a link that root does not own unfollowed, with the link's own status,
  // so this test refuses it. A followed link has been replaced by its target in entry, so the
  // target is rewritten and the link stays.
  if (old && !S_ISREG(old->st_mode)) return Fail(NotRegularFile(entry->path, old->st_mode));
  if (Status swept = RemoveAbandonedPendingFiles(entry->dir.get(), entry->name, entry->path);
      !swept) {
    return Fail(swept.error());
  }
  auto file = PendingFile::Create(entry->dir.get(), entry->name, entry->path, perm);
  if (!file) return file;
  if (old) {
    // Sets the old mode exactly, overriding perm, which then mattered only at creation. On failure
    // the new file is removed as file goes out of scope.
    if (auto kept = file->SetOwnerAndMode(old->st_uid, old->st_gid, old->st_mode); !kept) {
      return Fail(kept.error());
    }
  }
  return file;
}

Status RewriteFile(const std::string& path, std::string_view content, mode_t perm) {
  auto file = BeginRewrite(path, perm);
  if (!file) return Fail(file.error());
  return WriteAndCommit(*file, content);
}

Status WriteOwnedFile(const std::string& path, std::string_view content, mode_t mode, uid_t uid,
                      gid_t gid) {
  auto entry = LocateEntry(path, FinalLink::kNotFollowed);
  if (!entry) return Fail(entry.error());
  const auto& old = entry->st;
  if (old && !S_ISREG(old->st_mode)) return Fail(NotRegularFile(entry->path, old->st_mode));
  if (Status swept = RemoveAbandonedPendingFiles(entry->dir.get(), entry->name, entry->path);
      !swept) {
    return swept;
  }
  // 0600 and not mode, so that no other account can open the file before its owner and mode are
  // set below; a descriptor opened earlier would keep its access.
  auto file = PendingFile::Create(entry->dir.get(), entry->name, entry->path, 0600);
  if (!file) return Fail(file.error());
  if (auto owned = file->SetOwnerAndMode(uid, gid, mode); !owned) return owned;
  return WriteAndCommit(*file, content);
}

}  // namespace zelvora::fs
