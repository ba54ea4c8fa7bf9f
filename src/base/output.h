// Unbuffered writes to the installer's standard streams. Everything the
// installer shows goes through these (or through the log, which uses them), so
// that menu, reports and log lines appear in the order they were written.
#pragma once

#include <string_view>

#include "base/error.h"

namespace zelvora {

// Writes all of text to a descriptor, retrying short writes and interruptions.
// A failure reads "write <name>: <system error>".
Status WriteAll(int fd, std::string_view text, std::string_view name);
// The same, naming the descriptor (/dev/stdout, /dev/stderr or "fd N").
Status WriteAll(int fd, std::string_view text);
// Writes to standard output; a failed write is ignored.
void WriteOut(std::string_view text);
// Writes to standard error; a failed write is ignored.
void WriteErr(std::string_view text);

}  // namespace zelvora
