// The command runner: every external program the installer starts goes
// through one Runner, described by one Command (what to run) and a RunPolicy
// (how: time limit, output, logging, secrets, credentials). Arguments always travel as a
// vector, never through a shell; a name without a slash is looked up along
// PATH, and a program opened beforehand runs from its descriptor. A logged run
// writes "Start executing: <command line>" first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "proc/exec_context.h"

namespace zelvora::proc {

inline constexpr std::chrono::seconds kTimeLimit{1800};
// The limit of the database tools' runs as root.
inline constexpr std::chrono::seconds kRootRunTimeLimit{1200};

// What becomes of the child's output.
enum class Output {
  // Standard output is returned; both streams are quoted by a failure message.
  kCaptured,
  // Every output line goes to the log at info level while the child runs
  // (standard output lines, then standard error lines); nothing is returned.
  kStreamed,
  // Standard output stays on the installer's own (the terminal), standard
  // input and standard error are /dev/null. Nothing is logged, whatever
  // `logged` says, there is no time limit, and the name is looked up along
  // PATH passing over empty and relative entries, so root never runs a
  // program lying in the directory the installer was started from.
  kTerminal,
};

// Which arguments must reach neither the log nor a message. With any secret,
// the program's name alone stands for the command, and the child's captured
// output quoted by a failure message has the secrets masked.
enum class Secrets {
  kNone,
  kAllArguments,  // every argument is masked
  kValues,  // only `secret_values` are masked (the rest of a client's complaint stays readable)
};

// An account a program runs as instead of root, as the user database (read
// directly: a static binary must not load the host's name-service modules)
// describes it.
struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  // Its supplementary groups, its primary group among them.
  std::vector<gid_t> groups{};
  std::string home;
  std::string shell;
};

// The installer's own, as it was started.
struct InheritedCredentials {};
// User 0, group 0 and no supplementary groups.
struct RootCredentials {};
// Whose rights the child runs with. Code that an account may change runs with
// the account's rights: the child then takes the account's user and group ids
// and supplementary groups (before its exec), starts in its home, and
// gets an environment of its own (AccountEnvironment: nothing of the
// installer's, which is root's), followed by the command's `env`; the program
// is looked up along that environment's PATH.
using Credentials = std::variant<InheritedCredentials, RootCredentials, Account>;

// The words of a captured run's failure, and of its time limit.
enum class FailureWording {
  // failed "<command>" with stdErr: "...", stdOut: "...", exitStatus: <how it ended>
  // command "<command>" timed out, stdErr: "...", stdOut: "..."
  kQuoted,
  // The database tools' runs:
  // failed '<command>' with stdErr: '...', stdOut: '...', exitStatus: '<how it ended>'
  // command '<command>' timed out
  kDatabaseTool,
};

// What to run. Every member has a default, so a description names only what
// it sets.
struct Command {
  // A name looked up along PATH, or a path.
  std::string program{};
  // When >= 0, a program the caller has opened for reading and checked through
  // that descriptor (fs/safe_open.h): it is run from the descriptor itself, so
  // the file run is the file checked, whatever has happened to its path since.
  // `program` then stands for it as a name does: the child's argv[0] (a
  // script's $0 is /proc/<installer's pid>/fd/<program_fd> instead, and no
  // descriptor of it reaches the script or its descendants), the log and messages.
  int program_fd = -1;
  std::vector<std::string> args{};
  // "NAME=value" entries that override inherited ones.
  std::vector<std::string> env{};
};

// How to run it, with the defaults most runs use: every member has one, so
// most runs pass no policy and the others name only what they change.
struct RunPolicy {
  // The child is killed when it has run this long...
  Context::Clock::duration limit = kTimeLimit;
  // ...unless a context is given: the child is then killed when it ends.
  std::optional<Context> context{};
  Output output = Output::kCaptured;
  // False: the log is silenced below warning level for the run.
  bool logged = true;
  Secrets secrets = Secrets::kNone;
  std::vector<std::string> secret_values{};
  Credentials credentials{};
  FailureWording wording = FailureWording::kQuoted;
};

struct RunResult {
  // Standard output when captured (else empty), or the failure (start,
  // non-zero exit, signal, time limit).
  Result<std::string> output;
  // The exit status when the child ended normally, else -1 (signal, start
  // failure, time limit).
  int exit_code = -1;
};

class Runner {
 public:
  virtual ~Runner() = default;
  RunResult Run(const Command& command, const RunPolicy& policy = {}) {
    return Execute(command, policy);
  }

 private:
  virtual RunResult Execute(const Command& command, const RunPolicy& policy) = 0;
};

// Receives each line of a streamed run, its line end removed.
using LineHandler = std::function<void(std::string_view line)>;

// Runs the commands on this host.
class HostRunner final : public Runner {
 public:
  // A streamed run's lines go to `streamed_line`; by default, to the log at
  // info level.
  explicit HostRunner(LineHandler streamed_line = nullptr);

 private:
  RunResult Execute(const Command& command, const RunPolicy& policy) override;

  LineHandler streamed_line_;
};

// The error the host runner returns for a run of `command` under `policy`
// that wrote these streams and ended as `ended` ("exit status 3", "signal:
// killed"), in the words of the policy's kind of output and wording; a
// recording runner in tests answers with it too.
Error RunFailure(const Command& command, const RunPolicy& policy, std::string_view std_out,
                 std::string_view std_err, std::string_view ended);

// The command line as logged: the name, one blank, the arguments joined by blanks.
std::string CommandText(std::string_view name, const std::vector<std::string>& args);

// Lines longer than this (line feed not counted) end the reading of a run.
inline constexpr std::size_t kMaxOutputLineLength = 65535;

}  // namespace zelvora::proc
