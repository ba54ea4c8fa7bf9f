// One installation at a time on a host: two runs would interleave dnf, service
// restarts and the database set-up. A run holds an exclusive flock on one file
// for its whole life; the kernel releases it when the process ends, however it
// ends. The file holds the holder's process id, for the message a second run shows.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace zelvora::entry {

inline constexpr std::string_view kRunLockPath = "/run/zelvora-installer.lock";

class RunLock {
 public:
  explicit RunLock(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;  // the lock lasts as long as this descriptor is open
};

// Opens path (created 0644 when missing; a link or anything but a regular file
// standing there is refused), takes the lock without waiting and then writes
// this process's id into the file. The descriptor is closed on exec, so that no
// child (dnf, a service the run started) keeps the lock after the run.
// While another process holds it: "another installation is running (process
// <pid>); wait for it to end", with the file left as the holder wrote it.
// Anything else reads "failed to take the installation lock: <cause>".
Result<RunLock> TakeRunLock(const std::string& path);

// Whether a run holds the lock at path now, without taking it: the kernel's
// table of locks (/proc/locks) is read, so that asking never makes a run that
// starts at that moment fail; where that table cannot be read, a shared lock
// is tried and let go at once. False when there is no such file.
bool RunLockHeld(const std::string& path);

}  // namespace zelvora::entry
