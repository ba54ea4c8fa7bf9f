/*
 * Keeps the stop request in one lock-free atomic, 0 meaning none, so that a signal handler can set
 * it while other code polls it.
 */
#include "base/stop.h"

#include <atomic>

namespace zelvora {
namespace {

std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

}  // namespace

int StopSignal() { return stop_signal.load(); }

bool RequestStop(int signal) {
  // Only a swap from 0 succeeds, so a later signal leaves the first in place.
  int expected = 0;
  return stop_signal.compare_exchange_strong(expected, signal);
}

void ClearStopRequest() { stop_signal.store(0); }

Status CheckStop() {
  if (StopSignal() == 0) return {};
  return Fail("context canceled", ErrorKind::kInterrupted);
}

}  // namespace zelvora
