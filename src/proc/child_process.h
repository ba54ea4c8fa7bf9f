// One child program: started from an argument vector (never through a shell),
// in a session of its own without a controlling terminal, standard input from
// /dev/null, both output streams on pipes that are drained at the same time,
// killed when its cancellation scope ends; or left on the installer's terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/logged_fd.h"
#include "proc/exec_context.h"
#include "proc/runner.h"

namespace zelvora::proc {

// The program that `name` stands for: a name with a slash as it is, otherwise
// the first executable file of that name along PATH. Fails with
// `exec: "name": executable file not found in $PATH`.
Result<std::string> LookPath(std::string_view name);
// What a search does with a relative entry of PATH ("" stands for "."): a
// program found there would be whatever lies in the current directory.
enum class RelativeEntries {
  kRefuse,  // finding the program there fails the search ("cannot run executable found
            // relative to current directory")
  kSkip,    // the entry is passed over and the search goes on
};
// The same along an explicit search path (the value of PATH).
Result<std::string> LookPathIn(std::string_view name, std::string_view search_path,
                               RelativeEntries relative = RelativeEntries::kRefuse);

// The installer's own environment followed by `extra`; where a name occurs
// twice the later entry wins.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra);

// The search path of a program run as an account: the system's directories
// alone, none that the installer's own environment named.
inline constexpr std::string_view kAccountSearchPath =
    "/usr/local/bin:/usr/bin:/usr/local/sbin:/usr/sbin";

// The environment of a program run as `account`: HOME, USER, LOGNAME and
// SHELL of the account and PATH kAccountSearchPath, followed by `extra`; where
// a name occurs twice the later entry wins.
std::vector<std::string> AccountEnvironment(const Account& account,
                                            const std::vector<std::string>& extra);

struct ChildSpec {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  // Start with user 0, group 0 and no supplementary groups.
  bool root_credentials = false;
  // When set, the program is this descriptor of a regular file, opened for
  // reading and checked by the caller: it is run from the descriptor
  // (execveat with AT_EMPTY_PATH), so the file run is the file checked
  // whatever has happened to its name since, and `name` only stands for it
  // (the child's argv[0], messages). A script ("#!") runs by the name of this
  // descriptor in the installer, /proc/<installer's pid>/fd/<program_fd>, which
  // is then the script's $0: it opens the file checked, and neither the script
  // nor anything it starts inherits a descriptor of it. The descriptor must
  // stay open until the run has ended.
  int program_fd = -1;
  // Start as this account (its ids, its groups, in its home) instead; `env`
  // is then the child's whole environment and the name is looked up along its PATH.
  std::optional<Account> account{};
  // Stays on the installer's terminal: in the installer's session and process
  // group, standard output the installer's own, standard input and standard
  // error /dev/null, the name looked up along PATH passing over relative
  // entries. Its output is not read, and a stop of the installation is not
  // passed on to it (the terminal's keys reach its group anyway).
  bool on_terminal = false;
};

enum class StartStage { kStdoutPipe, kStderrPipe, kStart };

struct StartFailure {
  StartStage stage;
  Error error;
};

enum class Stream { kStdout, kStderr };

// Receives what the child writes. An error stops the delivery; the child's
// remaining output is then read and dropped.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual Status Write(Stream stream, std::string_view bytes) = 0;
  // The stream ended (or reading it was given up).
  virtual Status End(Stream stream) = 0;
};

// How a run ended.
struct RunOutcome {
  int wait_status = 0;
  // The sink's error or a failed read.
  std::optional<Error> read_error;
  // The child was killed because its scope ended.
  bool killed = false;
  // Reading stopped at the grace period because a descendant kept a pipe open.
  bool abandoned_pipes = false;
};

// After the child has ended, how long its pipes may stay open (held by a
// process it started) before reading stops.
inline constexpr std::chrono::milliseconds kPipeGracePeriod{2000};

class ChildProcess {
 public:
  static std::expected<ChildProcess, StartFailure> Start(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running here is killed and reaped, so none is left behind.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Drains both streams into sink until they end, kills the child (SIGKILL,
  // the child alone) when ctx ends, and reaps it.
  RunOutcome Run(const Context& ctx, OutputSink& sink);
  // Waits for the child to end (a child on the terminal, whose output is not
  // read) and returns its wait status.
  int Wait();

 private:
  ChildProcess(pid_t pid, fs::LoggedFd out, fs::LoggedFd err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  struct RunState;
  using Clock = Context::Clock;
  // When the run loop must look again at the child and its scope.
  Clock::time_point NextWake(const Context& ctx, RunState& state, Clock::time_point now) const;
  // Waits until `wake` at most for output and hands over what is there.
  void ReadReady(Clock::time_point wake, Clock::time_point now, RunState& state);
  // True once the child has been reaped; sets wait_status_.
  bool TryReap();
  void ReapBlocking();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int wait_status_ = 0;
  fs::LoggedFd out_;
  fs::LoggedFd err_;
};

}  // namespace zelvora::proc
