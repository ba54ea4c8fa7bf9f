#include "entry/run_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "base/output.h"
#include "fs/files.h"
#include "fs/safe_open.h"

namespace zelvora::entry {
namespace {

constexpr std::string_view kLockContext = "failed to take the installation lock";
// The holder writes its id just after taking the lock. A run that finds the
// lock held in that moment gives the id this long to appear.
constexpr int kHolderReadTries = 50;
constexpr auto kHolderReadPause = std::chrono::milliseconds(10);

std::unexpected<Error> LockFail(const Error& cause) { return WrapFail(kLockContext, cause); }

// The holder's id: the file's first line, when that is a number.
std::optional<std::string> ReadHolder(int fd) {
  char buffer[32];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  text = text.substr(0, end);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::string(text);
}

std::string HolderId(int fd) {
  for (int i = 0; i < kHolderReadTries; ++i) {
    if (std::optional<std::string> id = ReadHolder(fd)) return *id;
    std::this_thread::sleep_for(kHolderReadPause);
  }
  return "unknown";
}

// Written over the old id before the file is cut to its length, so that a
// reader finds a whole first line at every moment after the first run.
Status WriteOwnId(int fd, const std::string& path) {
  const std::string text = fmt::format("{}\n", ::getpid());
  if (Status written = WriteAll(fd, text, path); !written) return written;
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    return ErrnoFail(errno, "truncate", path);
  }
  return {};
}

}  // namespace

Result<RunLock> TakeRunLock(const std::string& path) {
  // A pipe planted there must not hold the run up, nor a link send the id elsewhere.
  const int raw =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (raw < 0) return LockFail(Error::FromErrno(errno, "open", path));
  UniqueFd fd(raw, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return LockFail(Error::FromErrno(errno, "stat", path));
  if (!S_ISREG(st.st_mode)) return LockFail(fs::NotRegularFile(path, st.st_mode));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return LockFail(Error::FromErrno(errno, "flock", path));
    return Fail(fmt::format("another installation is running (process {}); wait for it to end",
                            HolderId(fd.get())));
  }
  if (Status written = WriteOwnId(fd.get(), path); !written) return LockFail(written.error());
  return RunLock(std::move(fd));
}

namespace {

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:19:5678 0 EOF";
// a process waiting for the lock has "->" after the number. The device is
// left out: on an overlay it is not the one stat shows.
bool FlockOnInode(std::string_view line, ino_t inode) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  if (words.size() < 6 || words[1] != "FLOCK") return false;
  const std::string_view id = words[5];
  const std::size_t colon = id.rfind(':');
  return colon != std::string_view::npos && id.substr(colon + 1) == std::to_string(inode);
}

}  // namespace

bool RunLockHeld(const std::string& path) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) return false;
  UniqueFd fd(raw, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (auto table = fs::ReadWholeFile("/proc/locks")) {
    std::size_t at = 0;
    while (at < table->size()) {
      std::size_t end = table->find('\n', at);
      if (end == std::string::npos) end = table->size();
      if (FlockOnInode(std::string_view(*table).substr(at, end - at), st.st_ino)) return true;
      at = end + 1;
    }
    return false;
  }
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  (void)::flock(fd.get(), LOCK_UN);
  return false;
}

}  // namespace zelvora::entry
