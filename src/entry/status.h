// -status: the state of the last installation the journal records, as one JSON
// object on standard output, for a program that asks before it installs (and
// for an operator who wants to know where the time went). Root's rights are
// needed only because the journal is root's alone.
#pragma once

#include <optional>
#include <string>

#include "install/journal.h"

namespace zelvora::entry {

// The exit statuses of -status.
inline constexpr int kStatusComplete = 0;
inline constexpr int kStatusUnreadable = 1;  // the journal cannot be read (no root's rights)
inline constexpr int kStatusUnfinished = 3;  // stopped or failed; -resume goes on with it
inline constexpr int kStatusRunning = 4;     // an installation holds the run lock now
inline constexpr int kStatusNone = 5;        // no installation is recorded

struct StatusReport {
  std::string json;  // one object, and a line end
  int exit_status = kStatusNone;
};

// The report for what the journal holds (nothing: none recorded) while a run
// is (or is not) holding the run lock.
StatusReport MakeStatusReport(const std::optional<install::JournalRecord>& record, bool running);

// Reads the journal and the run lock, prints the report (or, when the journal
// cannot be read, why on standard error) and gives the exit status.
int ShowStatus();

}  // namespace zelvora::entry
