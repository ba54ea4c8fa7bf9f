// The line writer behind the installation's events: JSON Lines on a descriptor
// that the program watching the installation opened and handed over
// (-events-fd). That reader never holds the installation up: a pipe or FIFO is
// written through a non-blocking open file description of the installer's own
// (the caller's stays as it was), a socket with non-blocking sends, and no
// write raises SIGPIPE. A reader that has gone, or that lets its pipe fill up,
// gets no more lines: the first line that cannot be written whole ends the
// stream for good, with one log line saying so, and the installation goes on.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace zelvora::install {

class EventStream {
 public:
  // Takes descriptor fd for events. Fails, with a text for the command line's
  // complaint, when fd is not open or not open for writing. The descriptor is
  // marked close-on-exec, so that no host program holds the reader's pipe.
  static Result<EventStream> Open(int fd);

  EventStream(EventStream&& other) noexcept;
  EventStream& operator=(EventStream&&) = delete;

  // Writes one line (a line end is added). A droppable line (progress) that
  // finds the pipe full is left out and the stream goes on; any other line
  // that cannot be written whole ends the stream.
  void WriteLine(std::string_view line, bool droppable = false);
  // True once the stream has ended.
  bool Ended() const;

 private:
  EventStream(int fd, int target, UniqueFd own, bool socket, std::string ended)
      : fd_(fd),
        target_(target),
        own_(std::move(own)),
        socket_(socket),
        ended_(!ended.empty()),
        pending_note_(std::move(ended)) {}
  void End(std::string reason);

  int fd_;      // the number the caller gave
  int target_;  // where lines go: own_ or fd_
  UniqueFd own_;
  bool socket_;
  bool ended_;
  // Why the stream ended before the log could say so; said with the next line.
  std::string pending_note_;
  mutable std::mutex mutex_;
};

}  // namespace zelvora::install
