// Clearing the operator's terminal before the banner.
#pragma once

#include "proc/runner.h"

namespace zelvora::host {

// Runs `clear` (looked up along PATH, empty and relative entries passed over)
// with the installer's standard output, standard input from /dev/null and
// standard error discarded, and waits for it. Whatever goes wrong is ignored
// and nothing is logged: a terminal that cannot be cleared is no reason to stop.
void ClearScreen(proc::Runner& runner);

}  // namespace zelvora::host
