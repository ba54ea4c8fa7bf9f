// untar_bench ARCHIVE DIR: UntarGz's extraction of a tar.gz file into DIR.
#include <fcntl.h>

#include <cstdio>

#include "base/unique_fd.h"
#include "bench_support.h"
#include "release/untar_internal.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE DIR\n", argv[0]);
    return 2;
  }
  zelvora::bench::LogToTemporaryDirectory();
  const auto start = std::chrono::steady_clock::now();
  // Opened after the clock starts, so the open is part of the measured time. The descriptor stays
  // owned here until main returns; the extraction gets only its number.
  const zelvora::UniqueFd archive(::open(argv[1], O_RDONLY | O_CLOEXEC));
  if (!archive) {
    std::perror(argv[1]);
    return 1;
  }
  // The destination comes first here, the reverse of the command line's order.
  auto result = zelvora::release::internal::UntarGzStream(argv[2], archive.get());
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  zelvora::bench::Report("untar", start);
  return 0;
}
