// The journal of an installation's progress, kept so that an installation that
// failed or was killed half-way can be resumed where it stopped. It is a text
// file of lines, each appended with one write and flushed to the disk before
// the installer goes on, so a kill or a power loss loses at most the line
// being written; a last line without its newline is ignored when read.
//
//   zelvora-installer journal 1
//   version <installer version>
//   profile <profile name>
//   started <UTC time>
//   at <UTC time to the millisecond>
//   start <step name>
//   at <UTC time to the millisecond>
//   done <step name>
//   ...
//   complete                       (or, where a step failed: failed <message>)
//
// An "at" line dates the line after it and goes to the disk in the same write;
// journals without them (from earlier installers) read as steps of unknown
// times, and earlier installers pass over the "at" lines.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fs/logged_fd.h"

namespace zelvora::install {

// What a journal says of the installation it records, read line by line in the
// order things happened.
struct JournalRecord {
  std::string version;  // of the installer that started it
  std::string profile;
  std::string started;
  // The steps any run started.
  std::set<std::string, std::less<>> started_steps;
  // The steps whose last attempt finished: one started again after it was done
  // (a group run again, a resumed run) is not done until its "done" line
  // comes again.
  std::set<std::string, std::less<>> done_steps;
  // When each step's last attempt started and, once done, ended: texts as
  // the journal has them, empty when it does not say.
  struct Times {
    std::string started;
    std::string ended;
  };
  std::map<std::string, Times, std::less<>> step_times;
  // The step of the last "start" line; empty before any.
  std::string last_started;
  // The message the last attempt failed with; empty when none failed since
  // the last "start" line (or it was killed before it could say).
  std::string failure;
  bool complete = false;
  // The bytes up to the end of the last whole line.
  std::size_t whole_length = 0;

  bool Started(std::string_view step) const { return started_steps.contains(step); }
  bool Done(std::string_view step) const { return done_steps.contains(step); }
};

// "2026-01-02T03:04:05.678Z": a moment in UTC, to the millisecond.
std::string JournalTime(std::chrono::system_clock::time_point at);
// The moment a JournalTime text (or one to the second, as "started" has it)
// stands for; nothing for any other text.
std::optional<std::chrono::system_clock::time_point> ParseJournalTime(std::string_view text);
// How long a step's last attempt took; nothing unless both ends are known.
std::optional<std::chrono::milliseconds> StepDuration(const JournalRecord::Times& times);

// Reads the journal at path; nothing when there is none. Its directory must be
// root's alone (fs::OpenStateDirectory). Anything but a regular file owned by
// root with one link fails as "<path> is not a regular file owned by root",
// and so does a file that is not a journal.
Result<std::optional<JournalRecord>> ReadJournal(const std::string& path);

// An open journal, appended to as the installation goes.
class Journal {
 public:
  // Starts the journal of a new installation in place of whatever was at
  // path, creating its directory (mode 0700) when missing and refusing one that
  // is not root's alone (fs::OpenStateDirectory); the file has mode 0600.
  static Result<Journal> Begin(const std::string& path, std::string_view version,
                               std::string_view profile, std::string_view started);
  // Goes on with the journal `record` was read from, dropping a torn last line.
  static Result<Journal> Continue(const std::string& path, const JournalRecord& record);

  // at: the moment, as JournalTime renders it.
  Status StepStarted(std::string_view step, std::string_view at) {
    return Append("start", step, at);
  }
  Status StepDone(std::string_view step, std::string_view at) { return Append("done", step, at); }
  Status Completed() { return Append("complete", ""); }
  // The message the installation stops with (its line ends become "\n").
  Status Failed(std::string_view message, std::string_view at);

 private:
  Journal(fs::LoggedFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Status Append(std::string_view word, std::string_view value, std::string_view at = {});

  fs::LoggedFd fd_;
  std::string path_;
};

}  // namespace zelvora::install
