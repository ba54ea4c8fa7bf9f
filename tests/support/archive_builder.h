// Builds tar and tar.gz archives in memory for tests, with any entry names,
// types and modes (including hostile ones that a tar program would refuse).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelvora::testing {

struct ArchiveEntry {
  enum class Type { kFile, kDirectory, kSymlink, kHardlink, kFifo };
  ArchiveEntry(Type type, std::string name, int mode = 0644, std::string data = "",
               std::string link = "")
      : type(type),
        name(std::move(name)),
        mode(mode),
        data(std::move(data)),
        link(std::move(link)) {}

  Type type;
  std::string name;
  int mode;          // permission bits, set-id and sticky included
  std::string data;  // a file's content
  std::string link;  // the target of a link
  int uid = 4242;    // owner recorded in the archive
  int gid = 4242;
};

// A ustar/pax archive of the entries, gzip-compressed unless gzip is false.
std::string BuildArchive(const std::vector<ArchiveEntry>& entries, bool gzip = true);

}  // namespace zelvora::testing
