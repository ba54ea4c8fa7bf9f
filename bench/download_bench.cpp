// download_bench URL FILE [MAX_BYTES]: one DownloadFile of URL into
// FILE, with the release archives' size limit unless MAX_BYTES is given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "net/download.h"
#include "settings/build_settings.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s URL FILE [MAX_BYTES]\n", argv[0]);
    return 2;
  }
  zelvora::bench::LogToTemporaryDirectory();
  zelvora::net::DownloadOptions options;
  options.retry.log = [](std::string_view) {};
  // Transfers are measured, not the waits between attempts at a failing server.
  options.retry.sleep = [](std::chrono::nanoseconds) {};
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t max_bytes =
      argc == 4 ? std::strtoull(argv[3], nullptr, 10) : zelvora::settings::kMaxArchiveBytes;
  auto result = zelvora::net::DownloadFile(argv[2], argv[1], max_bytes, options);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  zelvora::bench::Report("download", start);
  return 0;
}
