// -verify: the node checked against the receipt its installation left, one
// line per finding on standard output and a summary line, changing nothing.
// It does not run while an installation does (the run lock, read as -status
// reads it, not taken): what it would see is half made.
#pragma once

#include <string>

#include "proc/runner.h"

namespace zelvora::entry {

// The exit statuses of -verify.
inline constexpr int kVerifyMatches = 0;
inline constexpr int kVerifyDrifted = 1;    // something changed or went missing
inline constexpr int kVerifyRunning = 4;    // an installation holds the run lock now, as -status
inline constexpr int kVerifyNoReceipt = 6;  // none, or refused: not the installer's own

// Where -verify looks: the host's own paths, or a test's tree.
struct VerifyPlaces {
  std::string receipt{};     // the receipt's path
  std::string root{};        // put in front of every path the check itself reads
  std::string os_release{};  // decides which profiles' receipts fit the host
  std::string run_lock{};
};

struct VerifyOutcome {
  std::string out{};  // the findings and the summary
  std::string err{};  // why nothing was checked
  int exit_status = kVerifyNoReceipt;
};

// Checks the node; each finding is also an event when an event stream is on.
VerifyOutcome CheckAgainstReceipt(proc::Runner& runner, const VerifyPlaces& places);

// On the host: prints the outcome and gives the exit status.
int VerifyNode(proc::Runner& runner);

}  // namespace zelvora::entry
