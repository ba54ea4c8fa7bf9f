// What signals do while an installation changes the host. The first SIGINT or
// SIGTERM does not end the installer half-way through a step: it goes on to the
// host program running at the time, if any, the installer waits for that
// program to end as usual and stops after the step; work without a host
// program (downloads, extraction, database statements) stops within a second
// (base/stop.h). A second one ends the process at once. A hang-up (SIGHUP) ends nothing: the
// terminal is gone (base/output.h) and the installation goes on without it. Host programs run in a
// session of their own (child_process.h), away from the terminal, so that its hang-up and the keys
// typed at it reach the installer alone, which passes SIGINT and SIGTERM on.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace zelvora::proc {

// While an InterruptGuard lives, SIGINT, SIGTERM and SIGHUP are handled as
// described above; its end restores what they did before. One at a time.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// The first signal that came while a guard lived (SIGINT or SIGTERM), 0 while
// none has: the request to stop of base/stop.h.
int InterruptSignal();

// "SIGINT", "SIGTERM".
std::string_view SignalName(int signal);

namespace interrupt_internal {
// The host program that an interruption goes to, from its start until it is
// reaped; 0 while none runs. A signal that came before the program started
// is passed on as soon as it is named.
void SetRunningChild(pid_t pid);
// Called before the program is reaped, so that its number is never used after
// the kernel may have given it to another process.
void ForgetChild(pid_t pid);
// Forgets the first signal, for tests.
void Reset();
}  // namespace interrupt_internal

}  // namespace zelvora::proc
