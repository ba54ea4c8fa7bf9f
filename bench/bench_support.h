// Shared by the benchmark programs: the installation log goes to a temporary
// directory, and each program reports its wall time and peak resident memory
// on one line that bench/run.sh reads.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "logger/logger.h"

namespace zelvora::bench {

inline void LogToTemporaryDirectory() {
  // bench/run.sh passes a directory inside its work area, removed with it.
  static std::string dir = [] {
    if (const char* given = ::getenv("ZELVORA_BENCH_LOG_DIR")) return std::string(given);
    char tmpl[] = "/tmp/zelvora-bench-log-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  logger::Options options;
  options.directory = dir;
  logger::UseForTesting(options);
}

inline void Report(const char* what, std::chrono::steady_clock::time_point start) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%s seconds=%.3f peak_rss_kib=%ld\n", what, seconds, usage.ru_maxrss);
}

}  // namespace zelvora::bench
