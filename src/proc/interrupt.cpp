#include "proc/interrupt.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "base/output.h"
#include "base/stop.h"

namespace zelvora::proc {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Whether the first signal came from the terminal (a key typed there).
std::atomic<bool> from_terminal{false};
std::atomic<pid_t> running_child{0};
// Whether the first signal has gone to the running program yet.
std::atomic<bool> passed_on{false};
struct sigaction saved_actions[std::size(kSignals)];

// A signal typed at the terminal goes to the program's whole session, as the
// terminal would have sent it to the foreground group; one sent to the
// installer alone goes to the program alone.
void PassOn(pid_t child, int signal) {
  if (child <= 0 || passed_on.exchange(true)) return;
  ::kill(from_terminal.load() ? -child : child, signal);
}

// Only async-signal-safe calls here.
void OnSignal(int signal, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  if (signal == SIGHUP) {
    MarkTerminalGone();
    errno = saved_errno;
    return;
  }
  if (!RequestStop(signal)) {
    // A second signal: the default action, which ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    errno = saved_errno;
    return;
  }
  from_terminal.store(info != nullptr && info->si_code == SI_KERNEL);
  PassOn(running_child.load(), signal);
  errno = saved_errno;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &action, &saved_actions[i]);
  }
}

InterruptGuard::~InterruptGuard() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &saved_actions[i], nullptr);
  }
}

int InterruptSignal() { return StopSignal(); }

std::string_view SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal";
  }
}

namespace interrupt_internal {

void SetRunningChild(pid_t pid) {
  running_child.store(pid);
  if (const int signal = StopSignal(); pid > 0 && signal != 0) PassOn(pid, signal);
}

void ForgetChild(pid_t pid) { running_child.compare_exchange_strong(pid, 0); }

void Reset() {
  ClearStopRequest();
  from_terminal.store(false);
  passed_on.store(false);
}

}  // namespace interrupt_internal

}  // namespace zelvora::proc
