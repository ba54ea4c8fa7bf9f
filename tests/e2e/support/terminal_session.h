// The installer on a terminal of its own, as an operator runs it over SSH: a
// pseudo-terminal whose other side a driver inside the simulated host holds,
// the installer its session's leader. Once a host program the case holds is
// running, the driver hangs the terminal up (closes its side, as sshd does
// when the connection drops) or types Ctrl-C at it, then lets the program go
// on and waits for the installer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/sequence_runner.h"
#include "support/node_steps.h"
#include "support/sim_host.h"

namespace zelvora::e2e {

enum class AtTheTerminal {
  kHangUp,     // the terminal's other side is closed
  kInterrupt,  // Ctrl-C is typed (SIGINT to the terminal's foreground group)
};

struct TerminalSession {
  // Inside the host: a file that shows the held program running once it holds
  // `held_mark` (the stubs' calls log, say), and the path that lets it go on.
  std::string watched;
  std::string held_mark;
  std::string release;
  AtTheTerminal action = AtTheTerminal::kHangUp;
};

struct TerminalRun {
  int status = -1;      // the installer's exit status (128 + N for a signal)
  std::string shown;    // what the terminal showed until the action
  bool marked = false;  // the held program was seen before the action
};

// Runs the installer with `args` on a terminal of its own in `host`.
TerminalRun RunOnTerminal(SimHost& host, const std::vector<std::string>& args,
                          const TerminalSession& session);

// The stubs' calls log entry of a call, as the stub writes it.
std::string CallsLogEntry(const StepCall& call);

// What the installation log of a run of the sequence that lost its terminal
// during `step` and completed must hold: one line saying that the terminal went
// away, every progress line in order, the line naming the report's file, and no
// error or fatal entry.
void ExpectCompleteLogWithoutTheTerminal(const SimHost& host, const install::Sequence& sequence);

// The report file as the completed installation left it (root's, 0600, the
// compute node's report with the node's pair); its content.
std::string ExpectReportKept(const SimHost& host);

}  // namespace zelvora::e2e
