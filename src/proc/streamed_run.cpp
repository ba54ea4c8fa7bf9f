// A streamed run: the child's output goes to the log line by line while it runs.
#include <fmt/format.h>
#include <sys/wait.h>

#include <cassert>
#include <deque>
#include <optional>

#include "base/gotext.h"
#include "base/text.h"
#include "logger/logger.h"
#include "proc/child_process.h"
#include "proc/host_runs.h"

namespace zelvora::proc {
namespace {

// The same words as the file helpers give for an over-long line.
Error LineTooLong() { return Error("bufio.Scanner: token too long"); }

// Cuts one output stream into lines: a line feed ends a line, a carriage return
// just before it is dropped, a last line without a line feed still counts.
class StreamLines {
 public:
  template <typename Emit>
  Status Push(std::string_view bytes, Emit&& emit) {
    if (!lines_.Push(bytes, emit)) return Fail(LineTooLong());
    return {};
  }
  template <typename Emit>
  void Finish(Emit&& emit) {
    lines_.Finish(emit);
  }

 private:
  LineSplitter lines_{kMaxOutputLineLength};
};

// Hands standard output lines over as they come; standard error lines wait
// until standard output has ended, so that lines are collected and logged in
// that order while both pipes are still drained.
class LineSink : public OutputSink {
 public:
  LineSink(const LineHandler& handler, std::vector<std::string>& combined)
      : handler_(handler), combined_(combined) {}

  Status Write(Stream stream, std::string_view bytes) override {
    if (stream == Stream::kStdout) {
      return out_.Push(bytes, [this](std::string_view line) { Emit(line); });
    }
    if (err_failure_) return {};
    auto pushed = err_.Push(bytes, [this](std::string_view line) { EmitErr(line); });
    if (!pushed) {
      if (stdout_ended_) return pushed;
      err_failure_ = pushed.error();
    }
    return {};
  }

  Status End(Stream stream) override {
    if (stream == Stream::kStderr) {
      if (!err_failure_) err_.Finish([this](std::string_view line) { EmitErr(line); });
      return {};
    }
    out_.Finish([this](std::string_view line) { Emit(line); });
    stdout_ended_ = true;
    for (const auto& line : held_) Emit(line);
    held_.clear();
    if (err_failure_) return Fail(*err_failure_);
    return {};
  }

 private:
  void Emit(std::string_view line) {
    combined_.emplace_back(line);
    handler_(line);
  }
  void EmitErr(std::string_view line) {
    if (stdout_ended_) {
      Emit(line);
    } else {
      held_.emplace_back(line);
    }
  }

  const LineHandler& handler_;
  std::vector<std::string>& combined_;
  StreamLines out_;
  StreamLines err_;
  bool stdout_ended_ = false;
  std::deque<std::string> held_;
  std::optional<Error> err_failure_;
};

std::string StartFailureMessage(const StartFailure& failure, const std::string& cmd) {
  const std::string& text = failure.error.message();
  switch (failure.stage) {
    case StartStage::kStdoutPipe:
      return fmt::format("failed to get stdout pipe {}: {}", gotext::Quote(cmd), text);
    case StartStage::kStderrPipe:
      return fmt::format("failed to get stderr pipe: {}: {}", gotext::Quote(cmd), text);
    case StartStage::kStart:
      break;
  }
  return fmt::format("failed to start {}: {}", gotext::Quote(cmd), text);
}

}  // namespace

Error StreamedFailure(const std::string& command_line, const std::vector<std::string>& lines,
                      std::string_view ended) {
  return Error(fmt::format("failed to execute {} [{}]: {}", gotext::Quote(command_line),
                           fmt::join(lines, " "), ended),
               ErrorKind::kHostProgram);
}

std::vector<std::string> OutputLines(std::string_view bytes) {
  std::vector<std::string> lines;
  const auto keep = [&lines](std::string_view line) { lines.emplace_back(line); };
  StreamLines stream;
  if (!stream.Push(bytes, keep)) return lines;
  stream.Finish(keep);
  return lines;
}

RunResult RunStreamed(const Command& command, const RunPolicy& policy, const Context& ctx,
                      const LineHandler& line) {
  assert(policy.secrets == Secrets::kNone && "a streamed run's lines go to the log");
  const std::string cmd = CommandText(command.program, command.args);
  logger::Get().log.Info(fmt::format("Start executing: {}", cmd));
  auto child = ChildProcess::Start(ChildSpecOf(command, policy));
  if (!child) return {Fail(StartFailureMessage(child.error(), cmd)), -1};

  std::vector<std::string> combined_output;
  LineSink sink(line, combined_output);
  const RunOutcome outcome = child->Run(ctx, sink);
  const int status = outcome.wait_status;
  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (outcome.read_error) {
    logger::Get().log.Error(outcome.read_error->message());
    return {Fail(fmt::format("failed to read from stdout {}: {}", gotext::Quote(cmd),
                             outcome.read_error->message())),
            exit_code};
  }
  if (ctx.DeadlineExceeded()) {
    return {Fail(fmt::format("timed out to execute: {}", gotext::Quote(cmd)), ErrorKind::kTimeout),
            -1};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {Fail(StreamedFailure(cmd, combined_output, gotext::WaitStatusText(status))), exit_code};
  }
  return {std::string(), exit_code};
}

}  // namespace zelvora::proc
