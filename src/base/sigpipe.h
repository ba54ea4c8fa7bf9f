// Writes to a pipe whose reader may have gone, without SIGPIPE ending the
// process: the signal is held only around the write, so that the host
// programs, which start with the mask of the moment, see the usual default.
#pragma once

#include <signal.h>

namespace zelvora {

// While it lives, a write to a pipe nobody reads fails with EPIPE instead of
// raising SIGPIPE, whose default action would end the installer; a SIGPIPE
// that such a write raised is taken back (TakeBackRaised) before the mask is
// restored.
class SigpipeHeld {
 public:
  SigpipeHeld();
  ~SigpipeHeld();
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

  // After a write failed with EPIPE: the SIGPIPE it raised is taken back,
  // unless one was pending before the hold began.
  void TakeBackRaised();

 private:
  sigset_t pipe_{};
  sigset_t saved_{};
  bool was_pending_ = false;
};

}  // namespace zelvora
