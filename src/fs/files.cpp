#include "fs/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/gotext.h"
#include "base/output.h"
#include "base/text.h"
#include "fs/logged_fd.h"
#include "fs/pending_file.h"
#include "fs/safe_open.h"
#include "logger/logger.h"

namespace zelvora::fs {
namespace {

constexpr std::size_t kWriteBufferSize = 4096;
constexpr std::size_t kReadChunkSize = 32 * 1024;
constexpr std::string_view kTokenTooLong = "bufio.Scanner: token too long";
constexpr std::string_view kRootRefused = "failed to remove path: path cannot be root folder '/'";

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// A write buffer that keeps its first failure: every later write and the
// final flush report that same failure and write nothing more.
class BufferedWriter {
 public:
  BufferedWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    buf_.reserve(kWriteBufferSize);
  }

  Status Write(std::string_view data) {
    if (err_) return Fail(*err_);
    while (data.size() > kWriteBufferSize - buf_.size()) {
      if (buf_.empty()) return Keep(WriteAll(fd_, data, path_));
      const std::size_t n = kWriteBufferSize - buf_.size();
      buf_.append(data.substr(0, n));
      data.remove_prefix(n);
      if (auto st = Flush(); !st) return st;
    }
    buf_.append(data);
    return {};
  }

  Status Flush() {
    if (err_) return Fail(*err_);
    Status st = WriteAll(fd_, buf_, path_);
    buf_.clear();
    return Keep(std::move(st));
  }

 private:
  Status Keep(Status st) {
    if (!st) err_ = st.error();
    return st;
  }

  int fd_;
  std::string path_;
  std::string buf_;
  std::optional<Error> err_;
};

Result<LoggedFd> OpenAt(int dirfd, const std::string& name, int flags, const std::string& path,
                        mode_t mode = 0) {
  const int fd = ::openat(dirfd, name.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoFail(errno, "open", path);
  return LoggedFd(fd, path);
}

Result<LoggedFd> Open(const std::string& path, int flags, mode_t mode = 0) {
  return OpenAt(AT_FDCWD, path, flags, path, mode);
}

Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string out;
  char chunk[kReadChunkSize];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoFail(errno, "read", path);
    }
    if (n == 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

// What reading a file line by line produced: how many lines were read, the
// text of the wanted one, and the failure that stopped the reading, if any.
struct LineScan {
  long long count = 0;
  std::string kept;
  std::optional<Error> error;
};

LineScan ScanLines(int fd, const std::string& path, int wanted) {
  LineScan scan;
  auto take = [&scan, wanted](std::string_view line) {
    if (scan.count == wanted) scan.kept = line;
    ++scan.count;
  };
  LineSplitter lines(kMaxLineLength);
  char chunk[kReadChunkSize];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      scan.error = Error::FromErrno(errno, "read", path);
      break;
    }
    if (n == 0) {
      lines.Finish(take);
      break;
    }
    if (!lines.Push(std::string_view(chunk, static_cast<std::size_t>(n)), take)) {
      scan.error = Error(std::string(kTokenTooLong));
      break;
    }
  }
  return scan;
}

std::string ReplaceAll(std::string_view text, std::string_view orig, std::string_view repl) {
  if (orig.empty()) return std::string(text);
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(orig, start)) != std::string_view::npos;
       start = at + orig.size()) {
    out.append(text.substr(start, at - start));
    out.append(repl);
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

// Creates dir and its missing parents, each with perm. Something other than a
// directory on the way is "not a directory"; a directory that appears meanwhile
// is fine.
Status MkdirAll(const std::string& dir, mode_t perm) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return ErrnoFail(ENOTDIR, "mkdir", dir);
  }
  std::size_t end = dir.size();
  while (end > 0 && dir[end - 1] == '/') --end;
  std::size_t elem = end;
  while (elem > 0 && dir[elem - 1] != '/') --elem;
  if (elem > 1) {
    if (auto parent = MkdirAll(dir.substr(0, elem - 1), perm); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), perm) != 0) {
    const int err = errno;
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return ErrnoFail(err, "mkdir", dir);
  }
  return {};
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in the directory open at dirfd, without "." and "..", in the
// order the file system gives them.
Result<std::vector<std::string>> ListNames(int dirfd, const std::string& path) {
  auto own = OpenAt(dirfd, ".", O_RDONLY | O_DIRECTORY, path);
  if (!own) return Fail(own.error());
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own->get()));
  if (!dir) return ErrnoFail(errno, "fdopendir", path);
  (void)own->release();  // closedir closes it now
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return ErrnoFail(errno, "readdirent", path);
  return names;
}

// Removes `name` in the directory dirfd (shown as `path` in errors) and, for a
// directory, everything below it, keeping on after a failure so that as much
// as possible is gone; the first failure is returned. Links are removed, never
// followed, and entries that vanish meanwhile are no error.
Status RemoveAt(int dirfd, const std::string& name, const std::string& path) {
  if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  const int unlink_err = errno;
  // EISDIR is a directory; EPERM or EACCES may still be one whose contents can go.
  if (unlink_err != EISDIR && unlink_err != EPERM && unlink_err != EACCES) {
    return ErrnoFail(unlink_err, "unlinkat", path);
  }
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return ErrnoFail(errno, "fstatat", path);
  }
  if (!S_ISDIR(st.st_mode)) return ErrnoFail(unlink_err, "unlinkat", path);

  std::optional<Error> first;
  auto sub = OpenAt(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, path);
  if (!sub && sub.error().sys_errno() == ENOENT) return {};
  if (!sub) first = sub.error();
  if (sub) {
    auto names = ListNames(sub->get(), path);
    if (!names) first = names.error();
    for (const std::string& child : names ? *names : std::vector<std::string>{}) {
      auto st_child = RemoveAt(sub->get(), child, JoinPath(path, child));
      if (!st_child && !first) first = st_child.error();
    }
    sub->Close();
  }
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
  if (first) return Fail(*first);
  return ErrnoFail(errno, "unlinkat", path);
}

Result<std::string> AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) {
    return Fail(Error::Wrap("getwd", Error::FromErrno(errno)));
  }
  return CleanPath(JoinPath(buf, path));
}

Status ChownEntry(int dirfd, const std::string& name, const std::string& path, uid_t uid,
                  gid_t gid);

// Re-owns the entries of the open directory in byte order of their names.
Status ChownEntries(int dirfd, const std::string& path, uid_t uid, gid_t gid) {
  auto names = ListNames(dirfd, path);
  if (!names) return Fail(names.error());
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    if (auto st = ChownEntry(dirfd, name, JoinPath(path, name), uid, gid); !st) return st;
  }
  return {};
}

// Re-owns one entry and, for a directory, what it holds, through a descriptor
// of the entry itself: a link is re-owned itself and never entered, and what
// is checked is what is changed. Anything but a directory must have one link
// (CheckFileStatus): the account may have linked in a file of root's.
Status ChownEntry(int dirfd, const std::string& name, const std::string& path, uid_t uid,
                  gid_t gid) {
  const int fd = ::openat(dirfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrnoFail(errno, "lstat", path);
  const LoggedFd entry(fd, path);
  struct stat st {};
  if (::fstat(entry.get(), &st) != 0) return ErrnoFail(errno, "lstat", path);
  const bool dir = S_ISDIR(st.st_mode);
  if (!dir) {
    if (auto single = CheckFileStatus(st, path, {}); !single) return single;
  }
  if (::fchownat(entry.get(), "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrnoFail(errno, "lchown", path);
  }
  if (!dir) return {};
  return ChownEntries(entry.get(), path, uid, gid);
}

}  // namespace

bool Exists(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

Status WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  auto file = BeginRewrite(path, 0666);
  if (!file) return Fail(file.error());
  BufferedWriter writer(file->fd(), file->path());
  for (const std::string& line : lines) {
    std::string text = line;
    text += '\n';
    if (auto st = writer.Write(text); !st) {
      logger::Get().log.Error(fmt::format("failed to write line: {}", st.error().message()));
    }
  }
  if (Status flushed = writer.Flush(); !flushed) return flushed;
  return file->Commit();
}

Result<std::string> ReadWholeFile(const std::string& path) {
  auto file = Open(path, O_RDONLY);
  if (!file) return Fail(file.error());
  return ReadAll(file->get(), path);
}

Result<std::string> ReadLineNFromFile(const std::string& filename, int line_number) {
  auto fd = OpenRegularFile(filename, O_RDONLY, FinalLink::kFollowRootOwned);
  if (!fd) return WrapFail(fmt::format("Failed to open file {}", filename), fd.error());
  return ReadLineNFromFd(fd->get(), filename, line_number);
}

Result<std::string> ReadLineNFromFd(int fd, const std::string& filename, int line_number) {
  LineScan scan = ScanLines(fd, filename, line_number);
  if (scan.count < line_number) {
    return Fail(fmt::format("number of lines in file {} is less than {}", filename, line_number));
  }
  if (scan.error) return WrapFail(fmt::format("Failed to read file {}", filename), *scan.error);
  return std::move(scan.kept);
}

Status ReplaceStringInFile(const std::string& filename, std::string_view orig,
                           std::string_view repl) {
  std::string content;
  {
    auto fd = OpenRegularFile(filename, O_RDONLY, FinalLink::kFollowRootOwned);
    if (!fd) return Fail(fd.error());
    auto read = ReadAll(fd->get(), filename);
    if (!read) return Fail(read.error());
    content = ReplaceAll(*read, orig, repl);
  }
  return RewriteFile(filename, content, 0644);
}

Status WriteFile(const std::string& path, std::string_view data, mode_t perm) {
  return RewriteFile(path, data, perm);
}

Status CreateIfNotExists(const std::string& dir, mode_t perm) {
  // "data/" naming a regular file does not resolve, yet something stands there:
  // look at the entry itself, trailing slashes dropped.
  std::string_view entry = dir;
  while (entry.size() > 1 && entry.back() == '/') entry.remove_suffix(1);
  if (Exists(entry)) return {};
  if (auto st = MkdirAll(dir, perm); !st) {
    return Fail(
        fmt::format("failed to create directory {}: {}", gotext::Quote(dir), st.error().message()));
  }
  return {};
}

Status Remove(const std::string& path) {
  if (!Exists(path)) return {};
  return RemoveEntry(path);
}

Status RemoveEntry(const std::string& path) {
  auto abs = AbsolutePath(path);
  if (!abs) return Fail(abs.error());
  if (*abs == "/") return Fail(std::string(kRootRefused));
  const std::size_t slash = abs->rfind('/');
  const std::string parent = slash == 0 ? "/" : abs->substr(0, slash);
  auto dir = Open(parent, O_RDONLY | O_DIRECTORY);
  if (!dir && dir.error().sys_errno() == ENOENT) return {};
  if (!dir) return Fail(dir.error());
  return RemoveAt(dir->get(), abs->substr(slash + 1), *abs);
}

Status ChownRecursively(const std::string& path, uid_t uid, gid_t gid) {
  return ChownEntry(AT_FDCWD, path, path, uid, gid);
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elems;
  std::size_t leading_dotdots = 0;  // ".." that a relative path keeps at its front
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem != "..") {
      elems.push_back(elem);
    } else if (elems.size() > leading_dotdots) {
      elems.pop_back();
    } else if (!rooted) {
      elems.push_back(elem);
      ++leading_dotdots;
    }
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) out += '/';
    out += elems[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace zelvora::fs
