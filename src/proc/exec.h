// The command runner: every external program the installer starts goes
// through here (the terminal clearing excepted). Arguments always travel as a
// vector, never through a shell; a name without a slash is looked up along
// PATH, and a program opened beforehand runs from its descriptor. Each run is
// logged as "Start executing: <command line>".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "proc/exec_context.h"

namespace zelvora::proc {

inline constexpr std::chrono::seconds kExecTimeLimit{1800};
inline constexpr std::chrono::seconds kExecCodeTimeLimit{1200};

// Runs the program and returns its standard output unchanged; any failure
// (start, non-zero exit, signal, time limit) returns an error carrying both
// captured streams. 30-minute limit.
Result<std::string> Exec(std::string_view name, const std::vector<std::string>& args);

// A program the caller has opened for reading and checked through that
// descriptor (fs/safe_open.h): it is run from the descriptor itself, so the
// file run is the file checked, whatever has happened to its path since.
// `path` stands for it as a name does: the child's argv[0] (a script's $0 is
// /dev/fd/N instead), the log and messages.
struct OpenedProgram {
  int fd;
  std::string_view path;
};
// Exec for an opened program: the same run, limit, log entry and messages.
Result<std::string> Exec(const OpenedProgram& program, const std::vector<std::string>& args);

struct ExecCodeResult {
  Result<std::string> output;
  // The exit status when the child ended normally, else -1 (signal, start
  // failure, time limit).
  int exit_code;
};

// Like Exec, with user 0, group 0 and no supplementary groups for the child,
// its exit code, and a 20-minute limit.
ExecCodeResult ExecCode(std::string_view name, const std::vector<std::string>& args);

// ExecCode for commands whose arguments carry a secret: the log is silenced
// for the run, and failure messages name the program alone. The child's
// captured output in a failure message has the secrets masked: every argument
// in the first form, the given values in the second (which keeps the rest of a
// client's complaint readable).
Result<std::string> ExecNoLog(std::string_view name, const std::vector<std::string>& args);
Result<std::string> ExecNoLog(std::string_view name, const std::vector<std::string>& args,
                              const std::vector<std::string>& secrets);

// For long, talkative programs: every output line goes to the log at info
// level while the child runs (standard output lines, then standard error
// lines). `env` entries ("NAME=value") override inherited ones. The child is
// killed when ctx ends.
Status ExecContext(const Context& ctx, const std::vector<std::string>& env, std::string_view name,
                   const std::vector<std::string>& args);

// The command line as logged: the name, one blank, the arguments joined by blanks.
std::string CommandText(std::string_view name, const std::vector<std::string>& args);

// The same runs with another time limit, so that tests reach it in seconds.
Result<std::string> ExecWithLimit(std::string_view name, const std::vector<std::string>& args,
                                  Context::Clock::duration limit);
ExecCodeResult ExecCodeWithLimit(std::string_view name, const std::vector<std::string>& args,
                                 Context::Clock::duration limit);
Result<std::string> ExecNoLogWithLimit(std::string_view name, const std::vector<std::string>& args,
                                       Context::Clock::duration limit);
Result<std::string> ExecNoLogWithLimit(std::string_view name, const std::vector<std::string>& args,
                                       const std::vector<std::string>& secrets,
                                       Context::Clock::duration limit);

// The work of ExecContext with the line handler given: each output line, its
// line end removed, in the order described there.
using LineHandler = std::function<void(std::string_view line)>;
Status Execute(const Context& ctx, const std::vector<std::string>& env, std::string_view name,
               const std::vector<std::string>& args, const LineHandler& log_line);

// Lines longer than this (line feed not counted) end the reading of a run.
inline constexpr std::size_t kMaxOutputLineLength = 65535;

}  // namespace zelvora::proc
