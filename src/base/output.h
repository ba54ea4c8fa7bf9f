// Unbuffered writes to the installer's standard streams. Everything the
// installer shows goes through these (or through the log, which uses them), so
// that menu, reports and log lines appear in the order they were written.
//
// The terminal is the installer's standard output and standard error. Once it
// is gone (its session hung up, or a write to it failed with EIO or EPIPE),
// nothing more is written to it: no write can block on it or end the process,
// and the installation goes on with its log file.
#pragma once

#include <string_view>

#include "base/error.h"

namespace zelvora {

// Writes all of text to a descriptor, retrying short writes and interruptions.
// A failure reads "write <name>: <system error>".
Status WriteAll(int fd, std::string_view text, std::string_view name);
// The same, naming the descriptor (/dev/stdout, /dev/stderr or "fd N").
Status WriteAll(int fd, std::string_view text);
// Writes to the terminal through fd: nothing once the terminal is gone, and a
// write that fails with EIO or EPIPE marks it gone (a broken pipe does not end
// the process); either is success. Other failures are returned.
Status WriteTerminal(int fd, std::string_view text);
// Writes to standard output; a failed write is ignored.
void WriteOut(std::string_view text);
// Writes to standard error; a failed write is ignored.
void WriteErr(std::string_view text);

// True once the terminal is gone.
bool TerminalGone();
// Marks the terminal gone; safe in a signal handler (a hang-up's).
void MarkTerminalGone();

}  // namespace zelvora
