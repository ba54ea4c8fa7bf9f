#include "fs/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/output.h"
#include "fs/durable.h"
#include "fs/rand_string.h"
#include "fs/safe_open.h"

namespace zelvora::fs {
namespace {

// Leaves room in a 255-byte name for the dot, the random part and the suffix.
constexpr std::size_t kMaxKeptName = 200;
constexpr int kRandomLength = 12;
constexpr int kCreateTries = 10;

std::string TemporaryName(const std::string& name) {
  return fmt::format(".{}.{}.part", name.substr(0, kMaxKeptName), RandString(kRandomLength));
}

// True for a name TemporaryName gives `name`: ".<name>.<random>.part".
bool IsPendingNameOf(std::string_view candidate, const std::string& name) {
  const std::string head = fmt::format(".{}.", name.substr(0, kMaxKeptName));
  constexpr std::string_view kTail = ".part";
  if (candidate.size() != head.size() + kRandomLength + kTail.size()) return false;
  if (!candidate.starts_with(head) || !candidate.ends_with(kTail)) return false;
  return std::ranges::all_of(candidate.substr(head.size(), kRandomLength), [](char c) {
    return kRandAlphabet.find(c) != std::string_view::npos;
  });
}

// The directory part of a path in messages ("/etc" of "/etc/dhcpd.conf").
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

Status WriteAndCommit(PendingFile& file, std::string_view content) {
  if (auto written = WriteAll(file.fd(), content, file.path()); !written) return written;
  return file.Commit();
}

}  // namespace

Result<PendingFile> PendingFile::Create(int dirfd, const std::string& name, std::string path,
                                        mode_t perm) {
  const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return ErrnoFail(errno, "open", path);
  UniqueFd dir(dup);
  for (int i = 0;; ++i) {
    std::string temp = TemporaryName(name);
    const int fd =
        ::openat(dir.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
    if (fd >= 0) {
      LoggedFd file(fd, path);
      return PendingFile(std::move(dir), name, std::move(temp), std::move(path), std::move(file));
    }
    if (errno != EEXIST || i + 1 >= kCreateTries) return ErrnoFail(errno, "open", path);
  }
}

PendingFile::~PendingFile() {
  if (done_ || !dir_) return;
  file_.Close();
  ::unlinkat(dir_.get(), temp_.c_str(), 0);
}

Status PendingFile::SetOwnerAndMode(uid_t uid, gid_t gid, mode_t mode) {
  if (::fchown(file_.get(), uid, gid) != 0) return ErrnoFail(errno, "chown", path_);
  if (::fchmod(file_.get(), mode & 07777) != 0) return ErrnoFail(errno, "chmod", path_);
  return {};
}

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
  if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) {
    return ErrnoFail(errno, "rename", path_);
  }
  done_ = true;
  return std::move(file_);
}

Status RemoveAbandonedPendingFiles(int dirfd, const std::string& name, const std::string& path) {
  const int own = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return ErrnoFail(errno, "open", path);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
  if (!dir) {
    const int err = errno;
    ::close(own);
    return ErrnoFail(err, "fdopendir", path);
  }
  std::vector<std::string> abandoned;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (IsPendingNameOf(entry->d_name, name)) abandoned.emplace_back(entry->d_name);
  }
  if (errno != 0) return ErrnoFail(errno, "readdirent", path);
  for (const std::string& leftover : abandoned) {
    // Only a regular file is one of ours; a link is removed never, followed never.
    struct stat st {};
    if (::fstatat(dirfd, leftover.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (::unlinkat(dirfd, leftover.c_str(), 0) != 0 && errno != ENOENT) {
      return ErrnoFail(errno, "unlinkat", path);
    }
  }
  return {};
}

Status ReplaceFile(const std::string& path, std::string_view content, mode_t perm) {
  auto entry = LocateEntry(path, FinalLink::kNotFollowed);
  if (!entry) return Fail(entry.error());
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
  if (old && !S_ISREG(old->st_mode)) return Fail(NotRegularFile(entry->path, old->st_mode));
  if (Status swept = RemoveAbandonedPendingFiles(entry->dir.get(), entry->name, entry->path);
      !swept) {
    return Fail(swept.error());
  }
  auto file = PendingFile::Create(entry->dir.get(), entry->name, entry->path, perm);
  if (!file) return file;
  if (old) {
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
  auto file = PendingFile::Create(entry->dir.get(), entry->name, entry->path, 0600);
  if (!file) return Fail(file.error());
  if (auto owned = file->SetOwnerAndMode(uid, gid, mode); !owned) return owned;
  return WriteAndCommit(*file, content);
}

}  // namespace zelvora::fs
