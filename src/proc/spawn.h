// Creating a child process: the one place the installer does it. The child
// shares the installer's memory until its exec, as a vfork child does, so that
// starting a program costs no copy of the installer's address space (tens of
// megabytes, more in a sanitizer build). Everything the child needs is
// therefore prepared beforehand in an ExecPlan, and the child makes nothing
// but system calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>

namespace zelvora::proc {

// The ids a child takes instead of root's, in plain form: the child reads
// them without calling into any library.
struct ExecCredentials {
  uid_t uid;
  gid_t gid;
  const gid_t* groups;
  std::size_t group_count;
  // The directory the child starts in.
  const char* home;
};

// Everything the child does between its creation and its exec.
struct ExecPlan {
  // The program's path; unused when program_fd >= 0.
  const char* path;
  char* const* argv;
  char* const* envp;
  // Placed on descriptors 0, 1 and 2 (a descriptor already there stays).
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  // The write end of a close-on-exec pipe: a failure before or in exec sends
  // its errno (an int) there and the child exits with status 127.
  int error_fd;
  // When >= 0, the program runs from this descriptor (execveat, AT_EMPTY_PATH).
  int program_fd = -1;
  // A session of its own (setsid), away from the installer's terminal;
  // otherwise the child stays in the installer's session and process group.
  bool own_session = true;
  // User 0, group 0 and no supplementary groups.
  bool root_credentials = false;
  // An account's ids, groups and home instead, when set.
  const ExecCredentials* account = nullptr;
};

// Creates the child that carries out `plan`. When this returns, the child has
// either replaced itself with the program or ended after reporting through
// plan.error_fd. Fails with the errno of the creation. Signals that have a
// handler in the installer are default in the child from its first
// instruction, ignored ones stay ignored (SIGPIPE excepted, which is default),
// and the child starts the program with no signal blocked.
std::expected<pid_t, int> Spawn(const ExecPlan& plan);

}  // namespace zelvora::proc
