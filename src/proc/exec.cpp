#include "proc/exec.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <optional>

#include "base/gotext.h"
#include "base/secret_mask.h"
#include "logger/logger.h"
#include "proc/child_process.h"

namespace zelvora::proc {
namespace {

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
  int exit_code = -1;
  bool timed_out = false;
};

// program_fd: -1 to look name up, else the opened program (ChildSpec::program_fd).
CapturedRun RunCaptured(std::string_view name, const std::vector<std::string>& args,
                        bool root_credentials, Context::Clock::duration limit,
                        int program_fd = -1) {
  const Context ctx = Context::WithTimeout(limit);
  CapturedRun run;
  auto child = ChildProcess::Start(
      ChildSpec{std::string(name), args, MergedEnvironment({}), root_credentials, program_fd});
  if (!child) {
    run.failure = child.error().error.message();
    return run;
  }
  const RunOutcome outcome = child->Run(ctx, run.captured);
  run.timed_out = ctx.DeadlineExceeded();
  const int status = outcome.wait_status;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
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

// ExecCode with the text that stands for the command in the log and in messages.
// Captured output in a failure message has every secret masked, so a child that
// echoes its command line cannot carry one into the message.
ExecCodeResult ExecCodeShown(std::string_view shown, std::string_view name,
                             const std::vector<std::string>& args, Context::Clock::duration limit,
                             std::span<const std::string> secrets = {}) {
  logger::Get().log.Info(fmt::format("Start executing: {}", shown));
  CapturedRun run = RunCaptured(name, args, /*root_credentials=*/true, limit);
  if (run.timed_out) {
    return {Fail(fmt::format("command '{}' timed out", shown), ErrorKind::kTimeout), -1};
  }
  if (run.failure) {
    return {Fail(fmt::format("failed '{}' with stdErr: '{}', stdOut: '{}', exitStatus: '{}'", shown,
                             MaskSecrets(run.captured.err, secrets),
                             MaskSecrets(run.captured.out, secrets), *run.failure)),
            run.exit_code};
  }
  return {std::move(run.captured.out), run.exit_code};
}

// Exec's run, of the program looked up by name or of an opened one.
Result<std::string> ExecRun(std::string_view name, int program_fd,
                            const std::vector<std::string>& args, Context::Clock::duration limit) {
  const std::string cmd = CommandText(name, args);
  logger::Get().log.Info(fmt::format("Start executing: {}", cmd));
  CapturedRun run = RunCaptured(name, args, /*root_credentials=*/false, limit, program_fd);
  if (run.timed_out) {
    return Fail(fmt::format("command {} timed out, stdErr: {}, stdOut: {}", gotext::Quote(cmd),
                            gotext::Quote(run.captured.err), gotext::Quote(run.captured.out)),
                ErrorKind::kTimeout);
  }
  if (run.failure) {
    return Fail(fmt::format("failed {} with stdErr: {}, stdOut: {}, exitStatus: {}",
                            gotext::Quote(cmd), gotext::Quote(run.captured.err),
                            gotext::Quote(run.captured.out), *run.failure));
  }
  return std::move(run.captured.out);
}

}  // namespace

std::string CommandText(std::string_view name, const std::vector<std::string>& args) {
  return fmt::format("{} {}", name, fmt::join(args, " "));
}

Result<std::string> ExecWithLimit(std::string_view name, const std::vector<std::string>& args,
                                  Context::Clock::duration limit) {
  return ExecRun(name, -1, args, limit);
}

Result<std::string> Exec(std::string_view name, const std::vector<std::string>& args) {
  return ExecWithLimit(name, args, kExecTimeLimit);
}

Result<std::string> Exec(const OpenedProgram& program, const std::vector<std::string>& args) {
  return ExecRun(program.path, program.fd, args, kExecTimeLimit);
}

ExecCodeResult ExecCodeWithLimit(std::string_view name, const std::vector<std::string>& args,
                                 Context::Clock::duration limit) {
  return ExecCodeShown(CommandText(name, args), name, args, limit);
}

ExecCodeResult ExecCode(std::string_view name, const std::vector<std::string>& args) {
  return ExecCodeWithLimit(name, args, kExecCodeTimeLimit);
}

Result<std::string> ExecNoLogWithLimit(std::string_view name, const std::vector<std::string>& args,
                                       const std::vector<std::string>& secrets,
                                       Context::Clock::duration limit) {
  const QuietLog quiet;
  // The program name alone stands for the command, so that no argument
  // reaches the log or a message through the caller's reporting.
  return ExecCodeShown(name, name, args, limit, secrets).output;
}

Result<std::string> ExecNoLogWithLimit(std::string_view name, const std::vector<std::string>& args,
                                       Context::Clock::duration limit) {
  return ExecNoLogWithLimit(name, args, args, limit);
}

Result<std::string> ExecNoLog(std::string_view name, const std::vector<std::string>& args) {
  return ExecNoLogWithLimit(name, args, args, kExecCodeTimeLimit);
}

Result<std::string> ExecNoLog(std::string_view name, const std::vector<std::string>& args,
                              const std::vector<std::string>& secrets) {
  return ExecNoLogWithLimit(name, args, secrets, kExecCodeTimeLimit);
}

}  // namespace zelvora::proc
