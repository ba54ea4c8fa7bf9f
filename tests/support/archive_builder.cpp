/*
 * Writes tar entries through libarchive into a string instead of a file. BuildArchive hands the
 * string's address to the library, which passes it back to Append with each block of output.
 */
#include "support/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <stdexcept>

namespace zelvora::testing {
namespace {

la_ssize_t Append(archive*, void* client, const void* data, size_t size) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(data), size);
  // Returning the full size tells libarchive that the whole block was taken.
  return static_cast<la_ssize_t>(size);
}

mode_t TypeBits(ArchiveEntry::Type type) {
  switch (type) {
    case ArchiveEntry::Type::kDirectory:
      return AE_IFDIR;
    case ArchiveEntry::Type::kSymlink:
      return AE_IFLNK;
    case ArchiveEntry::Type::kFifo:
      return AE_IFIFO;
    case ArchiveEntry::Type::kFile:
    // A hard link has no file type of its own in libarchive; the link target set later makes it
    // one.
    case ArchiveEntry::Type::kHardlink:
      return AE_IFREG;
  }
  return AE_IFREG;
}

}  // namespace

std::string BuildArchive(const std::vector<ArchiveEntry>& entries, bool gzip) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  // A last block size of 1 keeps the output from being padded to a full block.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, Append, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error("archive builder: open failed");
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, TypeBits(e.type));
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entry, 1000000000, 0);
    archive_entry_set_uid(entry, e.uid);
    archive_entry_set_gid(entry, e.gid);
    if (e.type == ArchiveEntry::Type::kSymlink) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == ArchiveEntry::Type::kHardlink) archive_entry_set_hardlink(entry, e.link.c_str());
    const bool has_data = e.type == ArchiveEntry::Type::kFile;
    // The size belongs to the header, so it is set before the header is written; entries other
    // than files carry no data.
    archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(e.data.size()) : 0);
    // Status codes below ARCHIVE_WARN are failures, so mere warnings pass.
    if (archive_write_header(a, entry) < ARCHIVE_WARN) {
      throw std::runtime_error(std::string("archive builder: ") + archive_error_string(a));
    }
    if (has_data && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes what is still buffered into out, so it must come before the return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace zelvora::testing
