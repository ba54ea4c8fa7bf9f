// What the fuzz targets share: a private directory for their files, with the
// installation log in its log/ folder, and the way a broken property is
// reported. Targets are built without coverage hooks of their own, so only the
// code under test steers the fuzzer.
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
// the input (and the replay of a corpus as a failed test).
[[noreturn]] inline void Broken(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// Removes a tree without following links out of it.
inline void RemoveTree(const std::string& path) {
  ::nftw(path.c_str(), RemoveEntry, 32, FTW_PHYS | FTW_DEPTH);
}

// A fresh directory, removed when the process exits; the log goes to its log/
// folder. In memory where /dev/shm exists: the code under test syncs what it
// writes, which on a disk would slow every input down to the disk's pace.
inline const std::string& WorkDir() {
  static const std::string dir = [] {
    std::string tmpl = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    tmpl += "/zelvora-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) Broken("mkdtemp", tmpl);
    logger::Options options;
    options.directory = tmpl + "/log";
    options.out_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // no terminal lines per input
    logger::UseForTesting(options);
    return tmpl;
  }();
  static const int removed_at_exit = std::atexit([] { RemoveTree(WorkDir()); });
  (void)removed_at_exit;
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
