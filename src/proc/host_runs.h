// The host runner's ways of running a command, one per kind of output; only
// HostRunner calls them.
#pragma once

#include "proc/child_process.h"
#include "proc/runner.h"

namespace zelvora::proc {

// What the child of a command is started with: its program, arguments,
// environment (the installer's with the command's overrides, or the account's
// own) and credentials.
ChildSpec ChildSpecOf(const Command& command, const RunPolicy& policy);

// Streams the output lines to `line` while the child runs, until `ctx` ends.
RunResult RunStreamed(const Command& command, const RunPolicy& policy, const Context& ctx,
                      const LineHandler& line);

// A streamed run's failure: its output lines (standard output's, then standard
// error's) quoted with how it ended.
Error StreamedFailure(const std::string& command_line, const std::vector<std::string>& lines,
                      std::string_view ended);
// The output lines of a finished stream, cut as a streamed run cuts them.
std::vector<std::string> OutputLines(std::string_view bytes);

// Runs with the installer's standard output, and waits for the child.
RunResult RunOnTerminal(const Command& command, const RunPolicy& policy);

}  // namespace zelvora::proc
