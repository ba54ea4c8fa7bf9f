// A TCP listener on 127.0.0.1 at a port the kernel picks: a busy port for
// tests of the free-port checks.
#pragma once

#include <string>

#include "base/unique_fd.h"

namespace zelvora::testing {

// Listens until the returned descriptor is closed; `port` gets the number as text.
UniqueFd LoopbackListener(std::string& port);

}  // namespace zelvora::testing
