#include "release/untar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/gotext.h"
#include "base/stop.h"
#include "fs/durable.h"
#include "fs/files.h"
#include "fs/logged_fd.h"
#include "fs/pending_file.h"
#include "fs/safe_open.h"
#include "release/untar_internal.h"

namespace zelvora::release {
namespace {

// Compressed input is read in pieces of this size.
constexpr std::size_t kReadBufferSize = 1 << 20;
constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b, 0x08};
constexpr std::size_t kGzipHeaderSize = 10;
// What a new file takes from the mode of the file it replaces.
constexpr mode_t kKeptModeBits = 0755;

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
  // Not zeroed first: only the bytes a read put there are handed out.
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadBufferSize);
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

// Splits a relative path into its directory part ("" for none) and last name.
std::pair<std::string_view, std::string_view> SplitLast(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {"", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// Where the entries go. The target directory is opened once; every entry's
// path is walked from it with openat, following a link on the way only while
// root owns it (fs::OpenDirectoryAt), so a link the panel's account planted in
// its own tree never takes a file elsewhere. The directory of the last file is
// kept for the files after it that share it.
class Placer {
 public:
  // The file written for the entry at `keep` (relative to dst) is held open.
  Placer(const std::string& dst, std::string_view keep)
      : dst_path_(fs::CleanPath(dst)), dst_(fs::OpenDirectory(dst_path_)), keep_(keep) {}

  // A read-only descriptor of the last file written at `keep`, if any.
  std::optional<fs::LoggedFd>& kept() { return kept_; }

  Status MakeDirectory(std::string_view rel, const std::string& target) {
    auto made = MakeDirectoryAt(rel);
    if (!made) {
      return WrapFail(fmt::format("failed to create target directory {}", gotext::Quote(target)),
                      made.error());
    }
    return {};
  }

  Status WriteFile(archive* a, archive_entry* entry, std::string_view rel,
                   const std::string& target) {
    auto file = NewFile(archive_entry_perm(entry) & 0777, rel, target);
    if (!file) return WrapFail("failed to proccess file", file.error());
    if (auto ok = CopyData(a, entry, file->fd(), target); !ok) {
      return WrapFail(fmt::format("failed to copy data to file {}", gotext::Quote(target)),
                      ok.error());
    }
    if (!keep_.empty() && rel == keep_) {
      auto kept = file->ReopenReadOnly();
      if (!kept) return WrapFail("failed to proccess file", kept.error());
      kept_ = std::move(*kept);
    }
    auto written = file->CommitForWriteBack();
    if (!written) {
      return WrapFail(fmt::format("failed to close file {}", gotext::Quote(target)),
                      written.error());
    }
    if (auto ok = written_.Add(std::move(*written), target); !ok) return ok;
    return written_.AddDirectory(cached_->get(), Shown(SplitLast(rel).first));
  }

  // Waits until every file written is on the disk, with its name.
  Status Finish() { return written_.Finish(); }

 private:
  Status MakeDirectoryAt(std::string_view rel) {
    if (!dst_) return Fail(dst_.error());
    if (rel.empty()) return {};
    const auto [parent, name] = SplitLast(rel);
    auto dir = fs::OpenDirectoryAt(dst_->get(), dst_path_, parent, fs::MissingDirs::kCreate);
    if (!dir) return Fail(dir.error());
    // Anything but a directory or a link already there is left as it is.
    struct stat st {};
    const std::string name_text(name);
    if (::fstatat(dir->get(), name_text.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return {};
    }
    auto made = fs::OpenDirectoryAt(dir->get(), Shown(parent), name, fs::MissingDirs::kCreate);
    if (!made) return Fail(made.error());
    // Its name, new or not, is in the parent's entries.
    return written_.AddDirectory(dir->get(), Shown(parent));
  }

  // A new file for the entry, beside whatever stands at its name. An existing
  // regular file passes on its mode, as truncating it would have, but not its
  // owner: the new file is the writer's (root's), since copying the owner is
  // how a file the account planted would stay the account's. Nor does a file
  // of root's take set-id bits or a write bit for group or others from it: the
  // account could then run it as root or change it later. The new file then
  // replaces the old by name, so no other name of the old file (a hard link)
  // and nothing a link points to is touched.
  Result<fs::PendingFile> NewFile(mode_t perm, std::string_view rel, const std::string& target) {
    if (!dst_) return Fail(dst_.error());
    if (rel.empty()) return ErrnoFail(EISDIR, "open", target);
    const auto [parent, name] = SplitLast(rel);
    auto dir = Parent(parent);
    if (!dir) return Fail(dir.error());
    const std::string name_text(name);
    struct stat st {};
    const bool exists = ::fstatat(*dir, name_text.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode)) return ErrnoFail(EISDIR, "open", target);
    if (Status swept = RemoveAbandoned(parent, *dir, name_text, target); !swept) {
      return Fail(swept.error());
    }
    auto file = fs::PendingFile::Create(*dir, name_text, target, perm);
    if (!file) return file;
    if (exists && S_ISREG(st.st_mode) && ::fchmod(file->fd(), st.st_mode & kKeptModeBits) != 0) {
      return ErrnoFail(errno, "chmod", target);
    }
    return file;
  }

  // The new file an extraction killed while writing this entry left beside its
  // name. Each directory is read once, when its first file is written.
  Status RemoveAbandoned(std::string_view parent, int dir, const std::string& name,
                         const std::string& target) {
    auto at = abandoned_.find(parent);
    if (at == abandoned_.end()) {
      auto found = fs::AbandonedPendingFiles::Scan(dir, Shown(parent));
      if (!found) return Fail(found.error());
      at = abandoned_.emplace(std::string(parent), std::move(*found)).first;
    }
    return at->second.RemoveFor(dir, name, target);
  }

  Result<int> Parent(std::string_view parent) {
    if (!cached_ || cached_rel_ != parent) {
      cached_.reset();
      // Directories the archive does not list are made, as tar makes them.
      auto dir = fs::OpenDirectoryAt(dst_->get(), dst_path_, parent, fs::MissingDirs::kCreate);
      if (!dir) return Fail(dir.error());
      cached_ = std::move(*dir);
      cached_rel_ = parent;
    }
    return cached_->get();
  }

  std::string Shown(std::string_view rel) const {
    if (rel.empty()) return dst_path_;
    // Appended rather than "/" + rel: g++ 12 warns of an overlap in that operator+
    // (-Wrestrict, a false positive) once {fmt} is no longer inlined here.
    std::string shown = dst_path_ == "/" ? std::string() : dst_path_;
    shown += '/';
    shown += rel;
    return shown;
  }

  std::string dst_path_;
  Result<fs::LoggedFd> dst_;
  std::string cached_rel_;
  std::optional<fs::LoggedFd> cached_;
  // What killed extractions left, by directory (relative to dst).
  std::map<std::string, fs::AbandonedPendingFiles, std::less<>> abandoned_;
  // The files written, durable together at the end of the archive.
  fs::WriteBack written_;
  std::string keep_;
  std::optional<fs::LoggedFd> kept_;
};

// The entry's path below the target directory, as ExtractionTarget cleans it.
std::string RelativeTo(const std::string& base, const std::string& target) {
  if (target == base) return "";
  if (base == "/") return target.substr(1);
  if (base == ".") return target;
  return target.substr(base.size() + 1);
}

Status ExtractEntry(archive* a, archive_entry* entry, const std::string& dst, Placer& placer) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) return Fail("archive entry without a readable name");
  const auto target = ExtractionTarget(dst, name);
  if (!target) {
    return Fail(fmt::format("archive entry {} would be extracted outside {}", gotext::Quote(name),
                            gotext::Quote(dst)));
  }
  const std::string rel = RelativeTo(fs::CleanPath(dst), *target);
  const mode_t type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) return placer.MakeDirectory(rel, *target);
  // A hard link shows as a regular file that names another entry.
  if (type == AE_IFREG && archive_entry_hardlink(entry) == nullptr) {
    return placer.WriteFile(a, entry, rel, *target);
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

namespace {

// Extracts the stream read from fd below dst; the file written at `keep`, if
// any, stays open in `placer`.
Status Extract(const std::string& dst, int fd, Placer& placer) {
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
    // A request to stop ends the extraction between two entries: what was
    // written stays, and the step that extracts is not done.
    if (Status stop = CheckStop(); !stop) {
      return WrapFail(fmt::format("extraction into {} stopped", gotext::Quote(dst)), stop.error());
    }
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      return WrapFail("failed to switch to handle entry in tar archive", ArchiveError(a.get()));
    }
    if (auto ok = ExtractEntry(a.get(), entry, dst, placer); !ok) return ok;
  }
  if (auto ok = placer.Finish(); !ok) {
    return WrapFail("failed to write the extracted files to the disk", ok.error());
  }
  return {};
}

Status Rewind(const VerifiedArchive& archive) {
  if (::lseek(archive.fd(), 0, SEEK_SET) != 0) {
    return WrapFail("failed to create new gzip reader",
                    Error::FromErrno(errno, "seek", archive.path()));
  }
  return {};
}

}  // namespace

namespace internal {

Status UntarGzStream(const std::string& dst, int fd) {
  Placer placer(dst, "");
  return Extract(dst, fd, placer);
}

}  // namespace internal

Status UntarGz(const std::string& dst, VerifiedArchive& archive) {
  if (Status rewound = Rewind(archive); !rewound) return rewound;
  return internal::UntarGzStream(dst, archive.fd());
}

Result<fs::LoggedFd> UntarGzKeeping(const std::string& dst, VerifiedArchive& archive,
                                    std::string_view member) {
  if (Status rewound = Rewind(archive); !rewound) return Fail(rewound.error());
  const std::string keep = fs::CleanPath(std::string(member));
  Placer placer(dst, keep);
  if (Status done = Extract(dst, archive.fd(), placer); !done) return Fail(done.error());
  if (!placer.kept()) {
    return Fail(fmt::format("the archive holds no file {}", gotext::Quote(keep)));
  }
  return std::move(*placer.kept());
}

}  // namespace zelvora::release
