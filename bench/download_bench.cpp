// download_bench URL FILE: one DownloadFileRetryable of URL into FILE.
#include <cstdio>

#include "bench_support.h"
#include "net/download.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
    return 2;
  }
  zelvora::bench::LogToTemporaryDirectory();
  zelvora::net::DownloadOptions options;
  options.retry.log = [](std::string_view) {};
  const auto start = std::chrono::steady_clock::now();
  auto result = zelvora::net::DownloadFileRetryable(argv[2], argv[1], 1, options);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  zelvora::bench::Report("download", start);
  return 0;
}
