#include "fs/durable.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

namespace zelvora::fs {
namespace {

// Open descriptors of each kind a WriteBack holds at most before it finishes
// them early: together well below the usual limit of 1024.
constexpr std::size_t kMaxHeld = 256;

struct Target {
  int fd;
  std::string_view path;
};

Status SyncOneByOne(std::span<const Target> targets) {
  for (const Target& t : targets) {
    if (::fsync(t.fd) != 0) return ErrnoFail(errno, "sync", t.path);
  }
  return {};
}

// A kernel context of Linux AIO, destroyed (after what it runs has ended) with
// its scope. glibc has no wrappers for these calls.
class AioContext {
 public:
  explicit AioContext(std::size_t events) {
    if (::syscall(SYS_io_setup, static_cast<unsigned>(events), &context_) != 0) context_ = 0;
  }
  ~AioContext() {
    if (context_ != 0) ::syscall(SYS_io_destroy, context_);
  }
  AioContext(const AioContext&) = delete;
  AioContext& operator=(const AioContext&) = delete;

  bool valid() const { return context_ != 0; }
  // How many of the blocks the kernel took; -1 and errno when none.
  long Submit(std::span<iocb*> blocks) {
    return ::syscall(SYS_io_submit, context_, static_cast<long>(blocks.size()), blocks.data());
  }
  // Waits for one completion at least.
  long Reap(std::span<io_event> events) {
    return ::syscall(SYS_io_getevents, context_, 1L, static_cast<long>(events.size()),
                     events.data(), nullptr);
  }

 private:
  aio_context_t context_ = 0;
};

// Syncs every descriptor, the kernel running the syncs side by side (Linux
// AIO's fsync, since 4.18): the file system then commits its journal and
// flushes the disk's cache for many files at once, where one fsync after
// another flushes it once a file (about 5 ms each on the build machine's
// virtual disk; a tenth of that with 32 at a time). A kernel that cannot gets
// them one after another.
Status SyncTogether(std::span<const Target> targets) {
  if (targets.empty()) return {};
  std::vector<iocb> blocks(targets.size());
  std::vector<iocb*> pointers;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    blocks[i] = iocb{};
    blocks[i].aio_data = i;
    blocks[i].aio_lio_opcode = IOCB_CMD_FSYNC;
    blocks[i].aio_fildes = static_cast<std::uint32_t>(targets[i].fd);
    pointers.push_back(&blocks[i]);
  }
  // Declared after the blocks: its end waits for them before they go.
  AioContext aio(targets.size());
  if (!aio.valid()) return SyncOneByOne(targets);
  std::size_t submitted = 0;
  while (submitted < pointers.size()) {
    const long taken = aio.Submit(std::span(pointers).subspan(submitted));
    if (taken < 0 && errno == EINTR) continue;
    if (taken <= 0) break;
    submitted += static_cast<std::size_t>(taken);
  }
  Status synced;
  std::vector<io_event> events(std::max<std::size_t>(submitted, 1));
  for (std::size_t reaped = 0; reaped < submitted;) {
    const long got = aio.Reap(std::span(events).first(submitted - reaped));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrnoFail(errno, "sync", targets[reaped].path);
    for (long e = 0; e < got; ++e) {
      const io_event& event = events[static_cast<std::size_t>(e)];
      if (event.res < 0 && synced) {
        synced = ErrnoFail(static_cast<int>(-event.res), "sync", targets[event.data].path);
      }
    }
    reaped += static_cast<std::size_t>(got);
  }
  if (!synced) return synced;
  // What the kernel did not take (no AIO fsync, or no room): one by one.
  return SyncOneByOne(targets.subspan(submitted));
}

}  // namespace

Status SyncDirectory(int dirfd, std::string_view shown) {
  // A descriptor opened for its path alone cannot be synced: the directory is
  // opened again, through it.
  const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoFail(errno, "open", shown);
  const LoggedFd dir(fd, std::string(shown));
  if (::fsync(fd) != 0) return ErrnoFail(errno, "sync", shown);
  return {};
}

Status WriteBack::Add(LoggedFd file, std::string file_path) {
  // Only starts the writing: waiting for it is Finish's.
  if (::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != ESPIPE) {
    return ErrnoFail(errno, "sync", file_path);
  }
  files_.push_back({std::move(file), std::move(file_path)});
  if (files_.size() >= kMaxHeld) return FinishFiles();
  return {};
}

Status WriteBack::AddDirectory(int dirfd, std::string_view shown) {
  struct stat st {};
  if (::fstat(dirfd, &st) != 0) return ErrnoFail(errno, "stat", shown);
  const bool known = std::ranges::any_of(
      directories_, [&](const Directory& d) { return d.dev == st.st_dev && d.ino == st.st_ino; });
  if (known) return {};
  if (directories_.size() >= kMaxHeld) {
    if (Status finished = Finish(); !finished) return finished;
  }
  // Opened again for reading: a descriptor opened for its path alone cannot be synced.
  const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ErrnoFail(errno, "open", shown);
  directories_.push_back(
      {st.st_dev, st.st_ino, LoggedFd(fd, std::string(shown)), std::string(shown)});
  return {};
}

Status WriteBack::FinishFiles() {
  // Their write-back started long ago: this mostly waits for what is left of
  // it, and makes each file's size and blocks durable with it.
  std::vector<Target> targets;
  for (const Held& held : files_) targets.push_back({held.fd.get(), held.path});
  Status synced = SyncTogether(targets);
  files_.clear();
  return synced;
}

Status WriteBack::Finish() {
  if (Status files = FinishFiles(); !files) return files;
  std::vector<Target> targets;
  for (const Directory& dir : directories_) targets.push_back({dir.fd.get(), dir.path});
  Status synced = SyncTogether(targets);
  directories_.clear();
  return synced;
}

Status SyncFileSystemsOf(std::span<const std::string_view> paths) {
  std::vector<dev_t> synced;
  for (const std::string_view path : paths) {
    const std::string name(path);
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;
    if (fd < 0) return ErrnoFail(errno, "open", name);
    const LoggedFd dir(fd, name);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ErrnoFail(errno, "stat", name);
    if (std::ranges::find(synced, st.st_dev) != synced.end()) continue;
    if (::syncfs(fd) != 0) return ErrnoFail(errno, "syncfs", name);
    synced.push_back(st.st_dev);
  }
  return {};
}

}  // namespace zelvora::fs
