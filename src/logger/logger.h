// The installation log: one process-wide logger whose entries go both to the
// terminal (standard output, coloured, while there is one: base/output.h) and,
// for info, error and fatal, to /var/log/zelvora/installer.log, which every
// run appends to.
//
// Callers log through Get() each time:  logger::Get().log.Info("** Configuring firewall");
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvora::logger {

enum class Level : int { kPanic = 0, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

inline constexpr std::string_view kLogDirectory = "/var/log/zelvora/";
inline constexpr std::string_view kLogFileName = "installer.log";
inline constexpr std::string_view kLogFilePath = "/var/log/zelvora/installer.log";
// The file's one entry when the terminal goes away (base/output.h): from there
// on the entries go to the file alone.
inline constexpr std::string_view kTerminalGoneMessage =
    "The terminal went away; the installation goes on, logged to this file only";

struct Options {
  std::string directory{kLogDirectory};
  std::string file_name{kLogFileName};
  int out_fd = 1;  // terminal lines
  int err_fd = 2;  // set-up failures and the log's own troubles
  std::function<std::chrono::system_clock::time_point()> now;
};

// The leveled logger behind the installation log.
class LevelLogger {
 public:
  explicit LevelLogger(Options options);
  LevelLogger(const LevelLogger&) = delete;
  LevelLogger& operator=(const LevelLogger&) = delete;

  // Creates the log directory and file and switches the output to the
  // terminal and the file. When it cannot, the fatal line is written on the
  // error stream, the logger goes on writing there only, and the error says
  // why: the installer does not run without its log.
  Status SetUp();

  void Log(Level level, std::string_view message);
  void Trace(std::string_view message) { Log(Level::kTrace, message); }
  void Debug(std::string_view message) { Log(Level::kDebug, message); }
  void Info(std::string_view message) { Log(Level::kInfo, message); }
  void Warn(std::string_view message) { Log(Level::kWarning, message); }
  void Error(std::string_view message) { Log(Level::kError, message); }
  // The run's last entry: written like the others, then both streams are
  // flushed. The caller ends the run (only main ends the process).
  void Fatal(std::string_view message);

  Level GetLevel() const { return static_cast<Level>(threshold_.load()); }
  void SetLevel(Level level) { threshold_.store(static_cast<int>(level)); }

  const std::string& FilePath() const { return file_path_; }

 private:
  void WriteFileLine(Level level, std::string_view line);
  void WriteTerminalLine(std::string_view line);
  // Writes kTerminalGoneMessage to the file once, when the terminal has gone.
  void NoteTerminalGone(std::chrono::system_clock::time_point now);

  Options options_;
  std::string file_path_;
  std::atomic<int> threshold_;
  std::mutex mutex_;
  bool set_up_ = false;  // terminal layout on standard output, file writer attached
  int kept_fd_ = -1;     // the log file opened at set-up, held until the process ends
  bool terminal_gone_noted_ = false;
  std::chrono::steady_clock::time_point started_;
};

// The installer's logger record.
struct Logger {
  std::string log_file_path;
  LevelLogger& log;

  // An info-level write, so that the record can serve as the sink of the
  // downloading client.
  void Print(std::string_view message) { log.Info(message); }
};

// Creates the one logger of the process and sets it up, once; later calls give
// the first call's outcome. The entry opens it before the run's first entry so
// that a log that cannot be set up ends the run.
Status Open();

// The one logger of the process, created on the first call (through Open;
// after a failed set-up it writes to standard error only).
Logger& Get();

// Makes Get() return a logger writing with these options instead of the
// installer's fixed paths. Only tests call it, before anything logs.
void UseForTesting(Options options);

// The two line layouts, exposed for tests.
std::string FileLine(Level level, std::chrono::system_clock::time_point time,
                     std::string_view message);
std::string TerminalLine(Level level, std::string_view time_text, std::string_view message);
// Level names as the file shows them ("info", "warning") and the terminal's
// four capitals ("INFO", "WARN").
std::string_view LevelName(Level level);

}  // namespace zelvora::logger
