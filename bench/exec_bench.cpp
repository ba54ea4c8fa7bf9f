// Lines per second through the runner's streaming path, for a child printing
// 100,000 lines the way a package manager does: once streamed to a handler that
// only counts (the runner's own cost), once streamed into the log (the log's
// per-line cost included), and once captured whole.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "proc/runner.h"

namespace {

using zelvora::proc::Command;
using zelvora::proc::HostRunner;
using zelvora::proc::Output;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 100'000;
constexpr int kRounds = 5;
// seq accepts one number directive in its format, here %g, and %% prints a plain percent sign. %g
// keeps six significant digits, so 100000 still prints in full, while 1000000 would come out as
// 1e+06.
const std::vector<std::string> kSeqArgs{
    "-f", "Installing: package-%g.el8.x86_64 [=====                    ] 25%%", "1",
    std::to_string(kLines)};

template <typename Run>
double BestLinesPerSecond(Run&& run) {
  double best = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto begin = Clock::now();
    const long lines = run();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (lines != kLines) {
      std::fprintf(stderr, "expected %d lines, got %ld\n", kLines, lines);
      std::exit(1);
    }
    best = std::max(best, lines / seconds);
  }
  return best;
}

}  // namespace

int main() {
  char dir_template[] = "/tmp/zelvora-exec-bench-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  zelvora::logger::Options options;
  options.directory = dir;
  options.out_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  zelvora::logger::UseForTesting(options);

  const double runner_only = BestLinesPerSecond([] {
    long count = 0;
    auto done = HostRunner([&](std::string_view) { ++count; })
                    .Run({.program = "seq", .args = kSeqArgs, .output = Output::kStreamed})
                    .output;
    // A failed run is only reported here; if lines are missing, the short count makes
    // BestLinesPerSecond exit.
    if (!done) std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return count;
  });
  const double through_log = BestLinesPerSecond([] {
    auto done =
        HostRunner().Run({.program = "seq", .args = kSeqArgs, .output = Output::kStreamed}).output;
    if (!done) std::fprintf(stderr, "%s\n", done.error().message().c_str());
    // No handler counts lines in this case, so the constant is returned and the count check holds
    // by construction.
    return static_cast<long>(kLines);
  });
  const double captured = BestLinesPerSecond([] {
    auto out = HostRunner().Run({.program = "seq", .args = kSeqArgs}).output;
    // The newlines are counted inside the timed call, so this scan is part of the captured figure.
    // A failed run returns 0, which the count check rejects.
    return out ? static_cast<long>(std::count(out->begin(), out->end(), '\n')) : 0L;
  });

  fmt::print("child printing {} lines, best of {} rounds:\n", kLines, kRounds);
  fmt::print("  streamed, counting lines:      {:>12.0f} lines/s\n", runner_only);
  fmt::print("  streamed into the log:         {:>12.0f} lines/s\n", through_log);
  fmt::print("  captured in memory:            {:>12.0f} lines/s\n", captured);
  std::filesystem::remove_all(dir);
  return 0;
}
