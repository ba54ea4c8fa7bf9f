// File-mode helpers shared by the tests of code that creates files.
#pragma once

#include <sys/stat.h>

#include <string>

namespace zelvora::testing {

// Sets the file-creation mask for one test and restores it afterwards.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits (set-id and sticky included) of the entry itself, not
// following a link; a failed test expectation when it cannot be read.
mode_t ModeOf(const std::string& path);

}  // namespace zelvora::testing
