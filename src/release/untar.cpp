#include "release/untar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/gotext.h"
#include "fs/files.h"
#include "fs/logged_fd.h"

namespace zelvora::release {
namespace {

// Compressed input is read in pieces of this size.
constexpr std::size_t kReadBufferSize = 1 << 20;
constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b, 0x08};
constexpr std::size_t kGzipHeaderSize = 10;

struct ArchiveDeleter {
  void operator()(archive* a) const {
    if (archive_read_close(a) != ARCHIVE_OK) {
      const char* text = archive_error_string(a);
      fs::LogCloseFailure(text != nullptr ? text : "unknown error");
    }
    archive_read_free(a);
  }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// The compressed stream: the bytes read to check the gzip header first, then
// the rest of the descriptor.
struct Source {
  int fd = -1;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kReadBufferSize);
  std::size_t pending = 0;  // header bytes read ahead, handed out first
};

ssize_t ReadFd(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

la_ssize_t ReadCallback(archive* a, void* client, const void** out) {
  auto* src = static_cast<Source*>(client);
  *out = src->buffer.get();
  if (src->pending > 0) return static_cast<la_ssize_t>(std::exchange(src->pending, 0));
  const ssize_t n = ReadFd(src->fd, src->buffer.get(), kReadBufferSize);
  if (n < 0) archive_set_error(a, errno, "read: %s", gotext::ErrnoText(errno).c_str());
  return n;
}

// Reads and checks the gzip header, the way a gzip reader refuses anything else.
Status ReadGzipHeader(Source& src) {
  std::size_t got = 0;
  while (got < kGzipHeaderSize) {
    const ssize_t n = ReadFd(src.fd, src.buffer.get() + got, kReadBufferSize - got);
    if (n < 0) return Fail(Error::FromErrno(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  src.pending = got;
  if (got == 0) return Fail("EOF");
  if (got < kGzipHeaderSize) return Fail("unexpected EOF", ErrorKind::kUnexpectedEof);
  if (std::memcmp(src.buffer.get(), kGzipMagic, sizeof kGzipMagic) != 0) {
    return Fail("gzip: invalid header");
  }
  return {};
}

Error ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return Error(text != nullptr ? text : "unknown error", ErrorKind::kGeneric, archive_errno(a));
}

Status WriteAt(int fd, const char* data, std::size_t size, off_t offset, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno, "write", path));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

// Copies the entry's data; holes of sparse entries stay holes.
Status CopyData(archive* a, archive_entry* entry, int fd, const std::string& path) {
  off_t end = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return Fail(ArchiveError(a));
    if (auto ok = WriteAt(fd, static_cast<const char*>(block), size, offset, path); !ok) return ok;
    end = std::max<off_t>(end, offset + static_cast<off_t>(size));
  }
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end) {
    if (::ftruncate(fd, archive_entry_size(entry)) != 0) {
      return Fail(Error::FromErrno(errno, "truncate", path));
    }
  }
  return {};
}

Status ExtractFile(archive* a, archive_entry* entry, const std::string& target) {
  const mode_t mode = archive_entry_perm(entry) & 0777;
  const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return WrapFail("failed to proccess file", Error::FromErrno(errno, "open", target));
  fs::LoggedFd file(fd, target);
  if (auto ok = CopyData(a, entry, fd, target); !ok) {
    return WrapFail(fmt::format("failed to copy data to file {}", gotext::Quote(target)),
                    ok.error());
  }
  if (::close(file.release()) != 0) {
    return WrapFail(fmt::format("failed to close file {}", gotext::Quote(target)),
                    Error::FromErrno(errno, "close", target));
  }
  return {};
}

Status ExtractEntry(archive* a, archive_entry* entry, const std::string& dst) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) return Fail("archive entry without a readable name");
  const auto target = ExtractionTarget(dst, name);
  if (!target) {
    return Fail(fmt::format("archive entry {} would be extracted outside {}", gotext::Quote(name),
                            gotext::Quote(dst)));
  }
  const mode_t type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) {
    if (fs::Exists(*target)) return {};
    if (auto ok = fs::MkdirAll(*target, 0755); !ok) {
      return WrapFail(fmt::format("failed to create target directory {}", gotext::Quote(*target)),
                      ok.error());
    }
    return {};
  }
  // A hard link shows as a regular file that names another entry.
  if (type == AE_IFREG && archive_entry_hardlink(entry) == nullptr) {
    return ExtractFile(a, entry, *target);
  }
  return {};
}

}  // namespace

std::optional<std::string> ExtractionTarget(std::string_view dst, std::string_view name) {
  const std::string base = fs::CleanPath(dst);
  const std::string target = fs::CleanPath(std::string(dst) + "/" + std::string(name));
  if (base == "/") return target;
  if (base == ".") {
    if (target == ".." || target.starts_with("../") || target.starts_with('/')) return std::nullopt;
    return target;
  }
  if (target == base || target.starts_with(base + "/")) return target;
  return std::nullopt;
}

Status UntarGz(const std::string& dst, int fd) {
  Source src;
  src.fd = fd;
  if (auto ok = ReadGzipHeader(src); !ok)
    return WrapFail("failed to create new gzip reader", ok.error());
  ArchivePtr a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open(a.get(), &src, nullptr, ReadCallback, nullptr) != ARCHIVE_OK) {
    return WrapFail("failed to create new gzip reader", ArchiveError(a.get()));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      return WrapFail("failed to switch to handle entry in tar archive", ArchiveError(a.get()));
    }
    if (auto ok = ExtractEntry(a.get(), entry, dst); !ok) return ok;
  }
  return {};
}

}  // namespace zelvora::release
