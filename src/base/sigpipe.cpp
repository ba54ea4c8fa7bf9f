/*
 * Blocks SIGPIPE in the calling thread from construction to destruction, and can consume one that
 * a write left pending in between.
 */
#include "base/sigpipe.h"

#include <time.h>

#include <cerrno>

namespace zelvora {

SigpipeHeld::SigpipeHeld() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
  sigset_t pending;
  ::sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
}

SigpipeHeld::~SigpipeHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void SigpipeHeld::TakeBackRaised() {
  if (was_pending_) return;
  // A zero timeout only polls: with nothing pending the call fails with EAGAIN and the loop ends.
  const timespec none{};
  while (::sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
  }
}

}  // namespace zelvora
