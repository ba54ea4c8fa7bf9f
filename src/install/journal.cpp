/*
 * Keeps an installation's progress in a line-based text file that outlasts a kill or a power loss.
 * Begin writes the head under a second name and renames it into place; Append then adds each event
 * and syncs it before returning. After an interruption, ReadJournal checks the directory, the file
 * and the header and has Parse replay the lines into a JournalRecord. Continue needs that same
 * record, because its whole_length says where a torn line is cut off. The time functions render
 * and read the "at" values, from which StepDuration works out how long a step took.
 */
#include "install/journal.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/output.h"
#include "fs/files.h"
#include "fs/safe_open.h"

namespace zelvora::install {
namespace {

constexpr std::string_view kHeader = "zelvora-installer journal 1";
// A journal holds a few dozen lines; anything much larger is not one.
constexpr std::size_t kMaxJournalBytes = 1 << 20;

Error NotOurs(std::string_view path) {
  return Error(fmt::format("{} is not a regular file owned by root", path));
}

// "/var/lib/x/journal" gives "/var/lib/x", and "/journal" gives "/" rather than an empty text.
std::string Directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Writes data and flushes it to the disk before the installer goes on.
Status WriteSynced(int fd, std::string_view data, std::string_view path) {
  if (Status written = WriteAll(fd, data, path); !written) return written;
  if (::fsync(fd) != 0) return ErrnoFail(errno, "sync", path);
  return {};
}

// Opens the journal at path as the installer alone may have left it.
Result<fs::LoggedFd> OpenOwnJournal(const std::string& path, int flags) {
  // O_NONBLOCK keeps the open from waiting on a pipe put at this path; the type check below then
  // refuses it. O_NOFOLLOW makes a link as the last component fail with ELOOP.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(NotOurs(path));
    return ErrnoFail(errno, "open", path);
  }
  fs::LoggedFd opened(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrnoFail(errno, "stat", path);
  // Asked of the open descriptor, so the answer holds for the very file that is read or appended
  // to, whatever the path names later. A second link would mean that the same content is reachable
  // under another name.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
    return Fail(NotOurs(path));
  return opened;
}

// A message on one line: backslashes and line ends escaped.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Without this, a message holding a backslash followed by an n would come back from Unescaped
    // with a line end in their place.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      // An escaped character other than n stands for itself, so two backslashes give one. A lone
      // backslash at the very end has nothing after it and is kept by the branch below.
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Later lines override earlier ones: "start a", "done a", "start a" leaves a in started_steps but
// not in done_steps, with an empty end time. Words not known here, the header's among them, are
// passed over.
JournalRecord Parse(std::string_view text) {
  JournalRecord record;
  std::string dated;  // the last "at" line's time, for the line after it
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // torn: never finished writing
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Moves on for every whole line, known or not: for "abc\nde" it stops at 4, and Continue cuts
    // the file there.
    record.whole_length = at;
    const std::size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string value(blank == std::string_view::npos ? "" : line.substr(blank + 1));
    // Each line uses up the pending time, so an "at" reaches only the line right after it. One
    // left without its event is replaced when the next "at" comes.
    std::string when = std::exchange(dated, std::string());
    if (word == "at") {
      dated = value;
    } else if (word == "version") {
      record.version = value;
    } else if (word == "profile") {
      record.profile = value;
    } else if (word == "started") {
      record.started = value;
    } else if (word == "start") {
      // Read in order: a step started again after it was done counts as its
      // last attempt left it.
      record.started_steps.insert(value);
      record.done_steps.erase(value);
      record.step_times[value] = {.started = std::move(when), .ended = {}};
      record.last_started = value;
      record.failure.clear();
    } else if (word == "done") {
      record.done_steps.insert(value);
      record.step_times[value].ended = std::move(when);
    } else if (word == "failed") {
      record.failure = Unescaped(value);
    } else if (word == "complete") {
      record.complete = true;
    }
  }
  return record;
}

// The digits of text[from, from + count) as a number; nothing unless all are digits.
std::optional<int> Digits(std::string_view text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return std::nullopt;
  int value = 0;
  for (const char c : text.substr(from, count)) {
    if (c < '0' || c > '9') return std::nullopt;
    // Callers ask for four digits at most, so the value cannot overflow.
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string JournalTime(std::chrono::system_clock::time_point at) {
  // Rounding down at both steps keeps the fraction within 0 to 999, for moments before 1970 too;
  // 5.9996 seconds is written as 05.999.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(at);
  const auto s = std::chrono::floor<std::chrono::seconds>(ms);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", s, (ms - s).count());
}

std::optional<std::chrono::system_clock::time_point> ParseJournalTime(std::string_view text) {
  // 2026-01-02T03:04:05Z or 2026-01-02T03:04:05.678Z
  if (text.size() != 20 && text.size() != 24) return std::nullopt;
  // The length check above is what makes these fixed positions valid to read.
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text.back() != 'Z') {
    return std::nullopt;
  }
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  std::optional<int> milli = 0;
  if (text.size() == 24) milli = text[19] == '.' ? Digits(text, 20, 3) : std::nullopt;
  if (!year || !month || !day || !hour || !minute || !second || !milli) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // A leap second's 60 is accepted and runs into the next minute: 23:59:60 becomes 00:00:00 of the
  // following day.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second) + std::chrono::milliseconds(*milli);
}

std::optional<std::chrono::milliseconds> StepDuration(const JournalRecord::Times& times) {
  const auto started = ParseJournalTime(times.started);
  const auto ended = ParseJournalTime(times.ended);
  // The end lies before the start when the clock was set back during the step; no duration is
  // given then.
  if (!started || !ended || *ended < *started) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*ended - *started);
}

Result<std::optional<JournalRecord>> ReadJournal(const std::string& path) {
  // A directory another account could write to could hold an old journal put back.
  if (auto dir = fs::OpenStateDirectory(Directory(path), fs::MissingDirs::kFail); !dir) {
    if (dir.error().Is(ErrorKind::kNotExist)) return std::optional<JournalRecord>();
    return Fail(dir.error());
  }
  auto file = OpenOwnJournal(path, O_RDONLY);
  if (!file) {
    if (file.error().Is(ErrorKind::kNotExist)) return std::optional<JournalRecord>();
    return Fail(file.error());
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(file->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoFail(errno, "read", path);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Tested after each read, so at most one buffer more than the limit is ever held in memory.
    if (text.size() > kMaxJournalBytes) return Fail(NotOurs(path));
  }
  // The line feed is part of the comparison, so a header ending in "journal 10" does not pass for
  // "journal 1". An empty file fails here as well.
  if (!text.starts_with(std::string(kHeader) + "\n")) return Fail(NotOurs(path));
  return std::optional<JournalRecord>(Parse(text));
}

Result<Journal> Journal::Begin(const std::string& path, std::string_view version,
                               std::string_view profile, std::string_view started) {
  const std::string dir = Directory(path);
  // Only root enters it, whatever made it first; another account's is refused.
  auto directory = fs::OpenStateDirectory(dir, fs::MissingDirs::kCreate);
  if (!directory) return Fail(directory.error());
  // Written whole under another name, then renamed over the last journal.
  const std::string fresh = path + ".new";
  // A run killed before its rename leaves this file behind, and O_EXCL below would then fail on
  // it.
  if (::unlink(fresh.c_str()) != 0 && errno != ENOENT) return ErrnoFail(errno, "remove", fresh);
  const int fd =
      ::open(fresh.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoFail(errno, "open", fresh);
  fs::LoggedFd file(fd, path);
  if (::fchmod(fd, 0600) != 0) return ErrnoFail(errno, "chmod", fresh);
  const std::string head =
      fmt::format("{}\nversion {}\nprofile {}\nstarted {}\n", kHeader, version, profile, started);
  if (Status written = WriteSynced(fd, head, fresh); !written) return Fail(written.error());
  // Comes after the head is synced, so path never names a journal with half a head. The descriptor
  // stays with the renamed file, and later appends go through it.
  if (::rename(fresh.c_str(), path.c_str()) != 0) return ErrnoFail(errno, "rename", fresh);
  // The new name is an entry of the directory, so the directory has to be synced for the rename to
  // outlast a power loss.
  if (::fsync(directory->get()) != 0) return ErrnoFail(errno, "sync", dir);
  return Journal(std::move(file), path);
}

Result<Journal> Journal::Continue(const std::string& path, const JournalRecord& record) {
  auto file = OpenOwnJournal(path, O_WRONLY | O_APPEND);
  if (!file) return Fail(file.error());
  // Has to happen before the first append: O_APPEND writes at the current end, and a new line
  // would otherwise be joined to the torn one.
  if (::ftruncate(file->get(), static_cast<off_t>(record.whole_length)) != 0) {
    return ErrnoFail(errno, "truncate", path);
  }
  return Journal(std::move(*file), path);
}

// Writes word and value as they are, so a value must hold no line feed, which would begin a line
// of its own; Failed escapes its message for that reason.
Status Journal::Append(std::string_view word, std::string_view value, std::string_view at) {
  // One write: a torn one leaves at most a dangling "at" line, which dates nothing.
  std::string lines = at.empty() ? std::string() : fmt::format("at {}\n", at);
  lines += value.empty() ? fmt::format("{}\n", word) : fmt::format("{} {}\n", word, value);
  return WriteSynced(fd_.get(), lines, path_);
}

Status Journal::Failed(std::string_view message, std::string_view at) {
  return Append("failed", Escaped(message), at);
}

}  // namespace zelvora::install
