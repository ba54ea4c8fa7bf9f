#include "net/progress_watch.h"

#include <algorithm>

namespace zelvora::net {

ProgressWatch::ProgressWatch(Clock::time_point start, std::chrono::nanoseconds window,
                             std::uint64_t min_bytes)
    : start_(start), window_(window), min_bytes_(std::max<std::uint64_t>(min_bytes, 1)) {}

void ProgressWatch::Add(Clock::time_point when, std::uint64_t bytes) {
  if (bytes == 0) return;
  total_ += bytes;
  arrivals_.push_back({when, total_});
  // An arrival whose total is at most total_ - min_bytes can never again be
  // the one that decides the deadline: the threshold only rises.
  while (total_ >= min_bytes_ && arrivals_.front().total <= total_ - min_bytes_) {
    arrivals_.pop_front();
  }
}

ProgressWatch::Clock::time_point ProgressWatch::Deadline() const {
  if (total_ < min_bytes_) return start_ + window_;
  return arrivals_.front().when + window_;
}

}  // namespace zelvora::net
