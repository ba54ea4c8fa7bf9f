// What the fuzz targets built with g++ share: a private directory for their
// files and the log, and the way a broken property is reported. Included by
// exactly one file of each target; that file is built without coverage hooks,
// so only the code under test steers the fuzzer.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "logger/logger.h"

namespace zelvora::fuzz {

// Prints what broke and aborts, which libFuzzer reports as a finding and keeps
// the input.
[[noreturn]] inline void Broken(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline std::string& WorkDirStorage() {
  static std::string dir;
  return dir;
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// A fresh directory below /tmp, removed when the process exits, which also
// receives the log.
inline const std::string& WorkDir() {
  std::string& dir = WorkDirStorage();
  if (dir.empty()) {
    char tmpl[] = "/tmp/zelvora-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) Broken("mkdtemp", "failed");
    dir = tmpl;
    logger::Options options;
    options.directory = dir;
    options.out_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // no terminal lines per input
    logger::UseForTesting(options);
    std::atexit([] { ::nftw(WorkDirStorage().c_str(), RemoveEntry, 16, FTW_PHYS | FTW_DEPTH); });
  }
  return dir;
}

// Replaces the content of a file in WorkDir, created 0600 by the running user.
inline std::string WriteInput(std::string_view name, std::string_view data) {
  const std::string path = WorkDir() + "/" + std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    Broken("write", path);
  }
  ::close(fd);
  return path;
}

}  // namespace zelvora::fuzz
