/*
 * Turns a command and its policy into one child run and a result. Execute picks the way by the
 * kind of output: terminal runs leave at once, the others first settle logging and the deadline,
 * then stream their lines or collect both streams in memory. A collected run passes through
 * RunCaptured, which records how the child ended, and RunCapturedCommand, which turns that record
 * into output or an error. The command's shown text is built from the policy's secrets, and the
 * same secrets mask the captured streams in messages.
 */
#include <fmt/format.h>
#include <sys/wait.h>

#include <optional>
#include <span>
#include <variant>

#include "base/gotext.h"
#include "base/secret_mask.h"
#include "logger/logger.h"
#include "proc/child_process.h"
#include "proc/host_runs.h"
#include "proc/runner.h"

namespace zelvora::proc {
namespace {

// Gathers the two streams separately and accepts every chunk. End has nothing to flush, since no
// partial line is held back.
class CaptureSink : public OutputSink {
 public:
  Status Write(Stream stream, std::string_view bytes) override {
    (stream == Stream::kStdout ? out : err).append(bytes);
    return {};
  }
  Status End(Stream) override { return {}; }

  std::string out;
  std::string err;
};

// One run with both streams captured in memory.
struct CapturedRun {
  CaptureSink captured;
  // The text after "exitStatus: " when the run failed.
  std::optional<std::string> failure;
  // Stays -1 when the child never started or was ended by a signal.
  int exit_code = -1;
  bool timed_out = false;
};

// Records what happened without wording it: a failed start leaves both streams empty and timed_out
// false. The exit code and the failure are set independently, so a child that exited with 0 still
// counts as failed if reading its output broke.
CapturedRun RunCaptured(const Command& command, const RunPolicy& policy, const Context& ctx) {
  CapturedRun run;
  auto child = ChildProcess::Start(ChildSpecOf(command, policy));
  if (!child) {
    run.failure = child.error().error.message();
    return run;
  }
  const RunOutcome outcome = child->Run(ctx, run.captured);
  // Only the deadline counts here; a run ended by Cancel() is reported through its wait status
  // instead.
  run.timed_out = ctx.DeadlineExceeded();
  const int status = outcome.wait_status;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  // A read error wins over the wait status, because the captured output may then be incomplete.
  if (outcome.read_error) {
    run.failure = outcome.read_error->message();
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.failure = gotext::WaitStatusText(status);
  }
  return run;
}

// The log threshold, put back whatever way the quiet run ends.
class QuietLog {
 public:
  QuietLog() : saved_(logger::Get().log.GetLevel()) {
    logger::Get().log.SetLevel(logger::Level::kWarning);
  }
  ~QuietLog() { logger::Get().log.SetLevel(saved_); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

 private:
  logger::Level saved_;
};

// The span borrows from the command or the policy, so both must outlive it. Under kNone it is
// empty even if secret_values is filled.
std::span<const std::string> SecretsOf(const Command& command, const RunPolicy& policy) {
  switch (policy.secrets) {
    case Secrets::kNone:
      break;
    case Secrets::kAllArguments:
      return command.args;
    case Secrets::kValues:
      return policy.secret_values;
  }
  return {};
}

// The text that stands for the command in the log and in messages: with a
// secret among the arguments, the program's name alone.
std::string Shown(const Command& command, const RunPolicy& policy) {
  if (policy.secrets != Secrets::kNone) return command.program;
  return CommandText(command.program, command.args);
}

// Captured output in a failure message has every secret masked, so a child
// that echoes its command line cannot carry one into the message.
RunResult RunCapturedCommand(const Command& command, const RunPolicy& policy, const Context& ctx) {
  const std::string shown = Shown(command, policy);
  const std::span<const std::string> secrets = SecretsOf(command, policy);
  logger::Get().log.Info(fmt::format("Start executing: {}", shown));
  CapturedRun run = RunCaptured(command, policy, ctx);
  // Checked before failure, since a child killed at the deadline has a failure from its wait
  // status too. The exit code is then -1 whatever the child returned.
  if (run.timed_out) {
    if (policy.wording == FailureWording::kDatabaseTool) {
      return {Fail(fmt::format("command '{}' timed out", shown), ErrorKind::kTimeout), -1};
    }
    // Masking comes before quoting: a secret whose characters the quoting escapes would no longer
    // match.
    return {Fail(fmt::format("command {} timed out, stdErr: {}, stdOut: {}", gotext::Quote(shown),
                             gotext::Quote(MaskSecrets(run.captured.err, secrets)),
                             gotext::Quote(MaskSecrets(run.captured.out, secrets))),
                 ErrorKind::kTimeout),
            -1};
  }
  if (run.failure) {
    return {Fail(RunFailure(command, policy, run.captured.out, run.captured.err, *run.failure)),
            run.exit_code};
  }
  // Reached only after a normal exit with status 0, so the output goes back unmasked and the code
  // is 0.
  return {std::move(run.captured.out), run.exit_code};
}

void LogLine(std::string_view line) { logger::Get().log.Info(line); }

}  // namespace

// The variant holds one alternative, so root_credentials and account are never both set; with
// inherited credentials neither is.
ChildSpec ChildSpecOf(const Command& command, const RunPolicy& policy) {
  const Account* account = std::get_if<Account>(&policy.credentials);
  return ChildSpec{
      .name = command.program,
      .args = command.args,
      .env = account ? AccountEnvironment(*account, command.env) : MergedEnvironment(command.env),
      .root_credentials = std::holds_alternative<RootCredentials>(policy.credentials),
      .program_fd = command.program_fd,
      .account = account ? std::optional<Account>(*account) : std::nullopt,
      .on_terminal = policy.output == Output::kTerminal};
}

Error RunFailure(const Command& command, const RunPolicy& policy, std::string_view std_out,
                 std::string_view std_err, std::string_view ended) {
  switch (policy.output) {
    case Output::kCaptured:
      break;
    case Output::kStreamed: {
      std::vector<std::string> lines = OutputLines(std_out);
      for (std::string& line : OutputLines(std_err)) lines.push_back(std::move(line));
      return StreamedFailure(CommandText(command.program, command.args), lines, ended);
    }
    case Output::kTerminal:
      return Error(std::string(ended), ErrorKind::kHostProgram);
  }
  const std::string shown = Shown(command, policy);
  const std::string err = MaskSecrets(std_err, SecretsOf(command, policy));
  const std::string out = MaskSecrets(std_out, SecretsOf(command, policy));
  if (policy.wording == FailureWording::kDatabaseTool) {
    return Error(fmt::format("failed '{}' with stdErr: '{}', stdOut: '{}', exitStatus: '{}'", shown,
                             err, out, ended),
                 ErrorKind::kHostProgram);
  }
  return Error(fmt::format("failed {} with stdErr: {}, stdOut: {}, exitStatus: {}",
                           gotext::Quote(shown), gotext::Quote(err), gotext::Quote(out), ended),
               ErrorKind::kHostProgram);
}

// Nothing is quoted: "tar" with "-x" and "a b" gives "tar -x a b", and no arguments leave a
// trailing blank.
std::string CommandText(std::string_view name, const std::vector<std::string>& args) {
  return fmt::format("{} {}", name, fmt::join(args, " "));
}

// An empty handler, the default nullptr included, is replaced by LogLine, so streamed_line_ is
// always callable.
HostRunner::HostRunner(LineHandler streamed_line)
    : streamed_line_(streamed_line ? std::move(streamed_line) : LineHandler(LogLine)) {}

RunResult HostRunner::Execute(const Command& command, const RunPolicy& policy) {
  if (policy.output == Output::kTerminal) return RunOnTerminal(command, policy);
  std::optional<QuietLog> quiet;
  // Lives until Execute returns, so it covers the "Start executing" entry as well as the run.
  if (!policy.logged) quiet.emplace();
  // The limit counts from here, before the child starts. A given context replaces it entirely, and
  // the copy shares its cancellation with the caller's.
  const Context ctx = policy.context.value_or(Context::WithTimeout(policy.limit));
  if (policy.output == Output::kStreamed) return RunStreamed(command, policy, ctx, streamed_line_);
  return RunCapturedCommand(command, policy, ctx);
}

}  // namespace zelvora::proc
