// verify_bench URL FILE: one FetchVerifiedArchive of URL into FILE (the
// signature at URL + ".sig", checked with the build's release key), then the
// first byte read back through the verified descriptor.
#include <unistd.h>

#include <cstdio>

#include "bench_support.h"
#include "release/verified_archive.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
    return 2;
  }
  zelvora::bench::LogToTemporaryDirectory();
  zelvora::net::DownloadOptions options = zelvora::release::ArchiveDownloadOptions();
  options.retry.log = [](std::string_view) {};
  options.retry.sleep = [](std::chrono::nanoseconds) {};
  const auto start = std::chrono::steady_clock::now();
  auto archive = zelvora::release::FetchVerifiedArchive(argv[2], argv[1], options);
  if (!archive) {
    std::fprintf(stderr, "%s\n", archive.error().message().c_str());
    return 1;
  }
  char first = 0;
  if (::pread(archive->fd(), &first, 1, 0) != 1) {
    std::perror("pread");
    return 1;
  }
  zelvora::bench::Report("fetch+verify", start);
  return 0;
}
