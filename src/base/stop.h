// A request to stop the installation half-way: the first SIGINT or SIGTERM
// while it changes the host (proc/interrupt.h records it). Work that runs
// without a host program looks at it where it can stop cleanly and then ends
// with CheckStop's error: a download while it waits for the network, an
// extraction between two entries, a database statement while the server works.
#pragma once

#include "base/error.h"

namespace zelvora {

// How often waiting work looks at the request: well within the second an
// operator waits after Ctrl-C.
inline constexpr int kStopPollMilliseconds = 100;

// The signal that asked to stop, 0 while none has.
int StopSignal();
// Records signal as the request unless one came before; true when it is the
// first. Safe in a signal handler.
bool RequestStop(int signal);
// Forgets the request.
void ClearStopRequest();
// Fails with "context canceled" (ErrorKind::kInterrupted) once a stop was
// requested.
Status CheckStop();

}  // namespace zelvora
