// The installer's command line, parsed with the rules and texts operators know
// from the installer's earlier releases: one or two leading dashes, a value
// after "=" or as the next argument, parsing stops at the first argument that
// is not an option or at "--", and the remaining arguments are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::entry {

struct CommandLine {
  std::string install_by_profile;  // empty: show the menu
  bool resume = false;             // continue the last unfinished installation
  bool status = false;             // show the last installation's state as JSON
  bool verify = false;             // check the node against its installation's receipt
  bool version = false;
  std::optional<int> events_fd;  // where the installation's events go, as JSON lines
};

// What parsing decided. When exit_status is set the run ends with it after
// stderr_text (a complaint and the usage summary, or the summary alone for a
// help request) has been written to standard error.
struct ParseOutcome {
  CommandLine options;
  std::optional<int> exit_status;
  std::string stderr_text;
};

// args are the arguments after the program name; program is the name the
// installer was invoked by, shown in the usage summary.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args, std::string_view program);

// "Usage of <program>:" and one entry per option, in alphabetical order.
std::string UsageText(std::string_view program);

}  // namespace zelvora::entry
