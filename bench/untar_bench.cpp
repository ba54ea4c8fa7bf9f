// untar_bench ARCHIVE DIR: UntarGz of a tar.gz file into DIR.
#include <cstdio>

#include "bench_support.h"
#include "release/untar.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE DIR\n", argv[0]);
    return 2;
  }
  zelvora::bench::LogToTemporaryDirectory();
  const auto start = std::chrono::steady_clock::now();
  auto archive = zelvora::release::ArchiveFile::Open(argv[1]);
  if (!archive) {
    std::fprintf(stderr, "%s\n", archive.error().message().c_str());
    return 1;
  }
  auto result = zelvora::release::UntarGz(argv[2], *archive);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  zelvora::bench::Report("untar", start);
  return 0;
}
