// The installer's process entry: parses the command line, takes the run lock
// (one installation at a time), clears the terminal, shows the banner, runs
// the general pre-checks, picks the installation profile (by name or from the
// menu) and runs its sequence, mapping each outcome to the exit status: 0 done
// (or "Quit" chosen, or the version shown), 1 any failure or a menu left
// without an answer, 2 a command line that cannot be parsed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/profiles.h"

namespace zelvora::entry {

int Run(int argc, char** argv);

// "Zelvora Installer V1.2.3" and a line end.
std::string BannerText(std::string_view version);

// The report for a profile name that matches no row: the name and every
// profile name of the table, one per line.
std::string IncorrectProfileNameReport(std::string_view name);

// The menu's entries: each profile's display name in order, then "Quit".
std::vector<std::string> MenuEntries(const std::vector<install::OsProfile>& profiles);

// The current profile whose display name is `text` (the later one should two
// match); nullptr when none.
const install::OsProfile* FindProfileByDisplayName(const std::vector<install::OsProfile>& profiles,
                                                   std::string_view text);

inline constexpr std::string_view kQuitEntry = "Quit";
inline constexpr std::string_view kNoAnswerMessage = "\nNo answer given: installation cancelled.\n";
inline constexpr std::string_view kInterruptedMessage = "\nInterrupted: installation cancelled.\n";

}  // namespace zelvora::entry
