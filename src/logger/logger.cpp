/*
 * Formats log entries and writes them to the log file and the terminal, through one logger created
 * once per process. Log drops entries below the threshold, then takes a mutex that covers the
 * set-up flag, the terminal-gone flag and the writes. Until SetUp succeeds, entries go to the
 * error descriptor only; after that they go to the terminal, and some levels to the file as well.
 * Open, Get and UseForTesting share one once-flag, so whichever runs first fixes the options for
 * the whole run.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>

#include "base/error.h"
#include "base/gotext.h"
#include "base/output.h"

namespace zelvora::logger {
namespace {

int ColorOf(Level level) {
  switch (level) {
    case Level::kPanic:
    case Level::kFatal:
    case Level::kError:
      return 31;
    case Level::kWarning:
      return 33;
    case Level::kInfo:
      return 36;
    case Level::kDebug:
    case Level::kTrace:
      return 37;
  }
  return 37;
}

bool IsBareChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// One character outside the bare set sends the whole value through Quote: "done" is appended as it
// is, "disk full" is quoted for its space, and a timestamp is quoted for its colons.
void AppendValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (!IsBareChar(c)) {
      out += gotext::Quote(value);
      return;
    }
  }
  out += value;
}

std::tm LocalTime(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string Rfc3339(std::chrono::system_clock::time_point time) {
  const std::tm tm = LocalTime(time);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Whole minutes east of UTC: 19800 seconds give 330 and "+05:30". The sign is taken before
  // negating, so that -12600 seconds give "-03:30" and not a minus in both the hours and the
  // minutes.
  long offset = tm.tm_gmtoff / 60;
  if (offset == 0) return out + "Z";
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return out + fmt::format("{}{:02d}:{:02d}", sign, offset / 60, offset % 60);
}

std::string TerminalTime(std::chrono::system_clock::time_point time) {
  const std::tm tm = LocalTime(time);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The date and time prefix of the standard library logger: "2006/01/02 15:04:05 ".
std::string StdLogPrefix(std::chrono::system_clock::time_point time) {
  const std::tm tm = LocalTime(time);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool WritesToFile(Level level) {
  return level == Level::kInfo || level == Level::kError || level == Level::kFatal;
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
    case Level::kTrace:
      return "trace";
  }
  return "unknown";
}

std::string FileLine(Level level, std::chrono::system_clock::time_point time,
                     std::string_view message) {
  std::string out = "time=";
  AppendValue(out, Rfc3339(time));
  out += " level=";
  AppendValue(out, LevelName(level));
  if (!message.empty()) {
    out += " msg=";
    AppendValue(out, message);
  }
  out += '\n';
  return out;
}

std::string TerminalLine(Level level, std::string_view time_text, std::string_view message) {
  std::string name(LevelName(level).substr(0, 4));
  // Relies on LevelName returning nothing but lowercase ASCII letters; any other character would
  // be shifted into a wrong one.
  for (char& c : name) c = static_cast<char>(c - 'a' + 'A');
  // The line gets its own newline below, so one at the end of the message would leave a blank
  // line.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string out = fmt::format("\x1b[{}m{}\x1b[0m[{}] ", ColorOf(level), name, time_text);
  out += message;
  const std::size_t width = gotext::RuneCount(message);
  // Pads to 44 characters, counted as runes and not bytes: "abc" gets 41 spaces. The comparison
  // also keeps the unsigned subtraction from wrapping on longer messages.
  if (width < 44) out.append(44 - width, ' ');
  out += " \n";
  return out;
}

// The path is built from options_, not from the moved-from parameter; this works because options_
// is declared before file_path_ in the class.
LevelLogger::LevelLogger(Options options)
    : options_(std::move(options)),
      file_path_((std::filesystem::path(options_.directory) / options_.file_name).string()),
      threshold_(static_cast<int>(Level::kInfo)),
      started_(std::chrono::steady_clock::now()) {
  // Log calls the clock without checking it, and calling an empty std::function throws.
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
}

Status LevelLogger::SetUp() {
  // A set-up failure is the run's last entry, on the error stream since
  // nothing else is set up yet.
  const auto fail = [this](std::string message) -> Status {
    // Fatal locks mutex_ through Log, and the mutex is not recursive, so SetUp must not hold it
    // when it fails.
    Fatal(message);
    return zelvora::Fail(std::move(message));
  };
  struct stat st {};
  // Only a missing directory is created, and only its last level. Any other problem with the path
  // is left for the open below to report.
  if (::stat(options_.directory.c_str(), &st) != 0 && errno == ENOENT) {
    if (::mkdir(options_.directory.c_str(), 0755) != 0) {
      const zelvora::Error err = zelvora::Error::FromErrno(errno, "mkdir", options_.directory);
      return fail(fmt::format("can't create log directory {}: {}",
                              gotext::Quote(options_.directory), err.message()));
    }
  }
  const int fd = ::open(file_path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    const zelvora::Error err = zelvora::Error::FromErrno(errno, "open", file_path_);
    return fail(fmt::format("error opening file {}: {}", gotext::Quote(file_path_), err.message()));
  }
  kept_fd_ = fd;
  // The mode given to open is cut by the umask and ignored for a file that already exists, so the
  // permissions are set explicitly.
  if (::chmod(file_path_.c_str(), 0600) != 0) {
    const zelvora::Error err = zelvora::Error::FromErrno(errno, "chmod", file_path_);
    return fail(
        fmt::format("failed to chmod log file {}: {}", gotext::Quote(file_path_), err.message()));
  }
  std::lock_guard lock(mutex_);
  set_up_ = true;
  return {};
}

void LevelLogger::Log(Level level, std::string_view message) {
  // A lower number is more severe: at the initial threshold kInfo (4), kDebug (5) and kTrace (6)
  // are dropped, without taking the mutex.
  if (static_cast<int>(level) > threshold_.load()) return;
  // Read once, so that the file and the terminal show the same time for an entry.
  const auto now = options_.now();
  std::lock_guard lock(mutex_);
  if (!set_up_) {
    // Before set-up finished, entries go to standard error in the plain layout.
    std::string line;
    if (::isatty(options_.err_fd)) {
      // Seconds since the logger was constructed stand in for the date, 7 seconds showing as
      // "0007"; the steady clock keeps them right when the system time is changed.
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now() - started_)
                            .count();
      line = TerminalLine(level, fmt::format("{:04d}", secs), message);
    } else {
      line = FileLine(level, now, message);
    }
    (void)WriteAll(options_.err_fd, line);
    return;
  }
  // Checked before the entry, so that the note precedes it in the file, and again after it, so
  // that a loss during this very write is recorded even if no other entry follows.
  NoteTerminalGone(now);
  if (WritesToFile(level)) WriteFileLine(level, FileLine(level, now, message));
  WriteTerminalLine(TerminalLine(level, TerminalTime(now), message));
  NoteTerminalGone(now);
}

void LevelLogger::NoteTerminalGone(std::chrono::system_clock::time_point now) {
  if (terminal_gone_noted_ || !TerminalGone()) return;
  // Set before the write, so the note is tried once even if the file cannot be written. The caller
  // holds mutex_.
  terminal_gone_noted_ = true;
  WriteFileLine(Level::kInfo, FileLine(Level::kInfo, now, kTerminalGoneMessage));
}

// Runs with mutex_ held, so its own failures go straight to the error descriptor; calling Log here
// would deadlock.
void LevelLogger::WriteFileLine(Level, std::string_view line) {
  // Each entry opens, appends and closes, so that a log file removed or
  // replaced during the run is recreated rather than written into the void.
  std::error_code ignored;
  // The result can be ignored because the open below fails and reports it if the directory is
  // still missing.
  std::filesystem::create_directories(std::filesystem::path(file_path_).parent_path(), ignored);
  const int fd = ::open(file_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    const zelvora::Error err = zelvora::Error::FromErrno(errno, "open", file_path_);
    (void)WriteAll(options_.err_fd, StdLogPrefix(options_.now()) + "failed to open logfile: " +
                                        file_path_ + " " + err.message() + "\n");
    (void)WriteAll(options_.err_fd, fmt::format("Failed to fire hook: {}\n", err.message()));
    return;
  }
  if (auto written = WriteAll(fd, line); !written) {
    (void)WriteAll(options_.err_fd,
                   fmt::format("Failed to fire hook: {}\n", written.error().message()));
  }
  ::close(fd);
}

void LevelLogger::WriteTerminalLine(std::string_view line) {
  if (auto written = WriteTerminal(options_.out_fd, line); !written) {
    (void)WriteTerminal(options_.err_fd,
                        fmt::format("Failed to write to log, {}\n", written.error().message()));
  }
}

void LevelLogger::Fatal(std::string_view message) {
  Log(Level::kFatal, message);
  // Entries are written to descriptors directly; this pushes out what other code left buffered in
  // cout and the C streams.
  std::cout.flush();
  std::fflush(nullptr);
}

namespace {

std::once_flag g_once;
Logger* g_instance = nullptr;
const Status* g_set_up = nullptr;

// Never freed: the logger serves until the process ends, destructors of
// other statics included.
void Create(Options options) {
  auto* level_logger = new LevelLogger(std::move(options));
  // The outcome is kept apart from the instance, which is created even when set-up fails, so Get
  // has a logger to return either way.
  g_set_up = new Status(level_logger->SetUp());
  g_instance = new Logger{level_logger->FilePath(), *level_logger};
}

}  // namespace

Status Open() {
  std::call_once(g_once, [] { Create(Options{}); });
  return *g_set_up;
}

Logger& Get() {
  (void)Open();
  return *g_instance;
}

// Has no effect once Open or Get has run, since the once-flag is already spent.
void UseForTesting(Options options) {
  std::call_once(g_once, [&] { Create(std::move(options)); });
}

}  // namespace zelvora::logger
