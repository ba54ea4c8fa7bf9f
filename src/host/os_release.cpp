#include "host/os_release.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "fs/logged_fd.h"

namespace zelvora::host {
namespace {

// The longest line read, line feed included; a longer one ends the reading.
constexpr std::size_t kMaxLineWithFeed = 65536;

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

std::string_view DropCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Reads an open file line by line and hands each line to `use`.
class LineReader {
 public:
  LineReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  enum class Next { kLine, kEnd, kReadError };

  // The next line without its line end, or why there is none.
  Next Read(std::string& line) {
    for (;;) {
      const std::size_t feed = buffer_.find('\n', start_);
      if (feed != std::string::npos) {
        line = DropCarriageReturn(std::string_view(buffer_).substr(start_, feed - start_));
        start_ = feed + 1;
        return Next::kLine;
      }
      if (buffer_.size() - start_ >= kMaxLineWithFeed) return Next::kEnd;  // line too long
      if (eof_) return TakeLastLine(line);
      if (!Fill()) return start_ < buffer_.size() ? Next::kReadError : Next::kEnd;
    }
  }

  const Error& error() const { return *error_; }

 private:
  Next TakeLastLine(std::string& line) {
    if (start_ >= buffer_.size()) return Next::kEnd;
    line = DropCarriageReturn(std::string_view(buffer_).substr(start_));
    start_ = buffer_.size();
    return Next::kLine;
  }

  // Appends what one read gives; false on a read failure.
  bool Fill() {
    buffer_.erase(0, start_);
    start_ = 0;
    char chunk[8192];
    const std::size_t room = std::min(sizeof chunk, kMaxLineWithFeed - buffer_.size());
    for (;;) {
      const ssize_t n = ::read(fd_, chunk, room);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = Error::FromErrno(errno, "read", path_);
        return false;
      }
      if (n == 0) eof_ = true;
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  int fd_;
  std::string path_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool eof_ = false;
  std::optional<Error> error_;
};

}  // namespace

OsReleaseResult GetOsRelease() { return ReadOsRelease(kOsReleasePath); }

OsReleaseResult ReadOsRelease(const std::string& path) {
  OsReleaseResult result;
  fs::LoggedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
  if (!file) {
    result.error = Error::FromErrno(errno, "open", path);
    return result;
  }
  LineReader reader(file.get(), path);
  std::string line;
  for (;;) {
    const LineReader::Next next = reader.Read(line);
    if (next == LineReader::Next::kEnd) break;
    // An unfinished line cut short by a read failure is not used.
    if (next == LineReader::Next::kReadError) {
      result.error = reader.error();
      break;
    }
    const std::optional<ReleaseRow> row = GetKeyValueReleaseLine(line);
    if (!row) continue;
    if (row->key == "NAME") result.release.name = row->value;
    if (row->key == "VERSION_ID") result.release.version_id = row->value;
  }
  fs::CloseWrapper(file);
  return result;
}

}  // namespace zelvora::host
