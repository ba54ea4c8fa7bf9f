#include "proc/spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

// The child runs on the installer's memory with the installer's thread
// pointer: sanitizer instrumentation there would poison and unpoison shadow
// memory, or take a fake stack frame, that belong to the installer's thread.
// Its functions are therefore left uninstrumented and make system calls
// through syscall(2), which no sanitizer intercepts; glibc's own wrappers are
// avoided as well (setuid and friends would signal the installer's other
// threads). The only memory of the installer's the child writes is errno,
// which the installer does not read after a successful start.
#define ZELVORA_CHILD_SIDE __attribute__((no_sanitize("address", "undefined"), no_stack_protector))

namespace zelvora::proc {
namespace {

// The child needs a few hundred bytes of stack; the rest is a margin.
constexpr std::size_t kChildStackSize = 64 * 1024;

// The kernel's sigaction, large enough for every architecture's layout; only
// the handler, which comes first everywhere, is read or set.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long words[3];
};
static_assert(sizeof(unsigned long) * 8 >= 64, "one word holds the kernel's signal set");

// Reports errno through the error pipe and exits; never returns.
ZELVORA_CHILD_SIDE [[noreturn]] void ChildFail(int error_fd) {
  const int err = errno;
  ::syscall(SYS_write, error_fd, &err, sizeof err);
  for (;;) ::syscall(SYS_exit_group, 127);
}

// A handler of the installer's, run in the child, would run on the
// installer's memory: every signal with one becomes default before any is
// unblocked. Ignored signals stay ignored through the exec, all but SIGPIPE,
// which the installer ignores for its own writes and a program expects default.
ZELVORA_CHILD_SIDE void DefaultHandledSignals() {
  for (int sig = 1; sig < _NSIG; ++sig) {
    KernelSigaction old;
    old.handler = SIG_DFL;
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &old, _NSIG / 8) != 0) continue;
    if (sig != SIGPIPE && (old.handler == SIG_DFL || old.handler == SIG_IGN)) continue;
    KernelSigaction action;
    action.handler = SIG_DFL;
    action.words[0] = 0;
    action.words[1] = 0;
    action.words[2] = 0;
    ::syscall(SYS_rt_sigaction, sig, &action, nullptr, _NSIG / 8);
  }
}

ZELVORA_CHILD_SIDE bool Place(int from, int to) {
  return from == to || ::syscall(SYS_dup3, from, to, 0) >= 0;
}

// Descriptors some library opened without close-on-exec (a database socket,
// say) are no business of the child's: all above the standard streams go but
// `keep` and `also_keep` (-1 for none). Kernels before 5.9 lack close_range;
// there the child inherits them, as it would anyway.
ZELVORA_CHILD_SIDE void CloseInheritedDescriptors(int keep, int also_keep) {
  int low = keep < also_keep ? keep : also_keep;
  int high = keep < also_keep ? also_keep : keep;
  if (low < 3) low = high;
  unsigned from = 3;
  if (low >= 3) {
    if (static_cast<unsigned>(low) > from) {
      ::syscall(SYS_close_range, from, static_cast<unsigned>(low - 1), 0u);
    }
    from = static_cast<unsigned>(low) + 1;
  }
  if (high >= 3 && high != low) {
    if (static_cast<unsigned>(high) > from) {
      ::syscall(SYS_close_range, from, static_cast<unsigned>(high - 1), 0u);
    }
    from = static_cast<unsigned>(high) + 1;
  }
  ::syscall(SYS_close_range, from, ~0u, 0u);
}

ZELVORA_CHILD_SIDE [[noreturn]] void ChildMain(const ExecPlan& plan) {
  DefaultHandledSignals();
  // A session of its own, without the terminal: its hang-up and the keys
  // typed at it reach the installer alone (proc/interrupt.h).
  if (plan.own_session && ::syscall(SYS_setsid) < 0) ChildFail(plan.error_fd);
  if (!Place(plan.stdin_fd, 0) || !Place(plan.stdout_fd, 1) || !Place(plan.stderr_fd, 2)) {
    ChildFail(plan.error_fd);
  }
  if (plan.root_credentials && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                                ::syscall(SYS_setgid, 0) != 0 || ::syscall(SYS_setuid, 0) != 0)) {
    ChildFail(plan.error_fd);
  }
  // Groups and group first, while the child may still change them; no way
  // back to root after setuid.
  if (const ExecCredentials* a = plan.account;
      a != nullptr && (::syscall(SYS_setgroups, a->group_count, a->groups) != 0 ||
                       ::syscall(SYS_setgid, a->gid) != 0 || ::syscall(SYS_setuid, a->uid) != 0 ||
                       ::syscall(SYS_chdir, a->home) != 0)) {
    ChildFail(plan.error_fd);
  }
  CloseInheritedDescriptors(plan.error_fd, plan.program_fd);
  const unsigned long none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, _NSIG / 8);
  if (plan.program_fd < 0) {
    ::syscall(SYS_execve, plan.path, plan.argv, plan.envp);
  } else {
    ::syscall(SYS_execveat, plan.program_fd, "", plan.argv, plan.envp, AT_EMPTY_PATH);
  }
  ChildFail(plan.error_fd);
}

ZELVORA_CHILD_SIDE int ChildEntry(void* plan) { ChildMain(*static_cast<const ExecPlan*>(plan)); }

}  // namespace

std::expected<pid_t, int> Spawn(const ExecPlan& plan) {
  void* stack = ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(errno);
  // Every signal stays blocked until the child has made its handlers default;
  // the installer's own threads are left alone. The system call itself, since
  // glibc keeps two signals of its own out of any mask set through it.
  const unsigned long all = ~0ul;
  unsigned long saved = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &saved, _NSIG / 8);
  // The child calls syscall(2) and errno's accessor: both are bound already
  // by the calls above and this one, so that no lazy binding runs in the child.
  errno = 0;
  // The child's stack grows down from the end of the mapping.
  const pid_t pid = ::clone(ChildEntry, static_cast<char*>(stack) + kChildStackSize,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ExecPlan*>(&plan));
  const int clone_errno = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &saved, nullptr, _NSIG / 8);
  ::munmap(stack, kChildStackSize);
  if (pid < 0) return std::unexpected(clone_errno);
  return pid;
}

}  // namespace zelvora::proc
