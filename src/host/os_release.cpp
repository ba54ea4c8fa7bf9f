#include "host/os_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/text.h"
#include "fs/logged_fd.h"

namespace zelvora::host {
namespace {

// The longest line used, without its line feed; a longer one ends the reading.
constexpr std::size_t kMaxLineLength = 65535;
constexpr std::size_t kReadChunkSize = 8192;

struct ReleaseRow {
  std::string key;
  std::string value;
};

// Splits a line into its key and value; a line without "=" gives no row.
std::optional<ReleaseRow> GetKeyValueReleaseLine(std::string_view line) {
  const std::size_t first = line.find('=');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(first + 1);
  value = value.substr(0, value.find('='));  // anything after a second "=" is dropped
  ReleaseRow row{std::string(line.substr(0, first)), {}};
  std::copy_if(value.begin(), value.end(), std::back_inserter(row.value),
               [](char c) { return c != '"'; });
  return row;
}

}  // namespace

OsReleaseResult GetOsRelease() { return ReadOsRelease(kOsReleasePath); }

OsReleaseResult ReadOsRelease(const std::string& path) {
  OsReleaseResult result;
  fs::LoggedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
  if (!file) {
    result.error = Error::FromErrno(errno, "open", path);
    return result;
  }
  auto use = [&result](std::string_view line) {
    const std::optional<ReleaseRow> row = GetKeyValueReleaseLine(line);
    if (!row) return;
    if (row->key == "NAME") result.release.name = row->value;
    if (row->key == "VERSION_ID") result.release.version_id = row->value;
  };
  LineSplitter lines(kMaxLineLength);
  char chunk[kReadChunkSize];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // An unfinished line cut short by a read failure is not used.
      if (lines.has_partial()) result.error = Error::FromErrno(errno, "read", path);
      break;
    }
    if (n == 0) {
      lines.Finish(use);
      break;
    }
    // A line that is too long ends the reading quietly.
    if (!lines.Push(std::string_view(chunk, static_cast<std::size_t>(n)), use)) break;
  }
  fs::CloseWrapper(file);
  return result;
}

}  // namespace zelvora::host
