// A transfer that keeps making real progress may take as long as it needs; one
// that drips a byte now and then may not hold the installer forever. The rule:
// at least `min_bytes` arrive in every `window`, counted from the start of the
// transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace zelvora::net {

class ProgressWatch {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressWatch(Clock::time_point start, std::chrono::nanoseconds window, std::uint64_t min_bytes);

  // Records `bytes` arriving at `when` (not earlier than the last arrival).
  void Add(Clock::time_point when, std::uint64_t bytes);
  // The moment at which, unless more arrives, the last `window` would hold
  // fewer than `min_bytes`: one window after the arrival that took the total
  // past (total - min_bytes), or one window after the start while fewer than
  // min_bytes have arrived in all.
  Clock::time_point Deadline() const;

 private:
  struct Arrival {
    Clock::time_point when;
    std::uint64_t total;  // bytes received up to and including this arrival
  };

  Clock::time_point start_;
  std::chrono::nanoseconds window_;
  std::uint64_t min_bytes_;
  std::uint64_t total_ = 0;
  // Only the arrivals that the deadline may still depend on: at most min_bytes of them.
  std::deque<Arrival> arrivals_;
};

}  // namespace zelvora::net
