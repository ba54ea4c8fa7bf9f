#include "host/screen.h"

namespace zelvora::host {

void ClearScreen(proc::Runner& runner) {
  // The outcome is dropped on purpose: see the header.
  (void)runner.Run({.program = "clear"}, {.output = proc::Output::kTerminal, .logged = false});
}

}  // namespace zelvora::host
