// verify_bench URL MANIFEST FILE: one FetchVerifiedArchive of URL into FILE,
// checked against the release manifest in the local file MANIFEST (signed with
// the build's release key), then the first byte read back through the verified
// descriptor.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench_support.h"
#include "release/manifest.h"
#include "release/verified_archive.h"
#include "settings/build_settings.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL MANIFEST FILE\n", argv[0]);
    return 2;
  }
  zelvora::bench::LogToTemporaryDirectory();
  std::stringstream text;
  text << std::ifstream(argv[2]).rdbuf();
  auto manifest = zelvora::release::VerifyManifest("release manifest", text.str(),
                                                   zelvora::settings::kReleasePublicKey,
                                                   std::chrono::system_clock::now());
  if (!manifest) {
    std::fprintf(stderr, "%s\n", manifest.error().message().c_str());
    return 1;
  }
  zelvora::net::DownloadOptions options = zelvora::release::ArchiveDownloadOptions();
  options.retry.log = [](std::string_view) {};
  options.retry.sleep = [](std::chrono::nanoseconds) {};
  const auto start = std::chrono::steady_clock::now();
  auto archive = zelvora::release::FetchVerifiedArchive(argv[3], argv[1], *manifest, options);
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
