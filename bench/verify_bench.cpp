// verify_bench ARCHIVE SIGNATURE_FILE PUBLIC_KEY_BASE64: one signature check.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench_support.h"
#include "release/verify.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE SIGNATURE_FILE PUBLIC_KEY_BASE64\n", argv[0]);
    return 2;
  }
  zelvora::bench::LogToTemporaryDirectory();
  std::ostringstream signature;
  signature << std::ifstream(argv[2]).rdbuf();
  const auto start = std::chrono::steady_clock::now();
  auto archive = zelvora::release::ArchiveFile::Open(argv[1]);
  if (!archive) {
    std::fprintf(stderr, "%s\n", archive.error().message().c_str());
    return 1;
  }
  auto result =
      zelvora::release::VerifySignature(archive->fd(), archive->path(), signature.str(), argv[3]);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  zelvora::bench::Report("verify", start);
  return 0;
}
