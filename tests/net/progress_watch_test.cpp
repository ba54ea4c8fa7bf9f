#include "net/progress_watch.h"

#include <gtest/gtest.h>

#include "net/http_transport.h"

namespace zelvora::net {
namespace {

using std::chrono::seconds;
using Clock = ProgressWatch::Clock;

// Arrivals at whole seconds after the start, with a window of 120 s and at
// least 1024 bytes in it; the deadline is the first moment at which the last
// 120 s would hold fewer.
TEST(ProgressWatchTest, EveryWindowMustHoldTheMinimum) {
  struct Arrival {
    int at;
    std::uint64_t bytes;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    int deadline;
  };
  const Case cases[] = {
      {"nothing yet: one window from the start", {}, 120},
      {"less than the minimum in all", {{10, 1000}, {100, 23}}, 120},
      {"the minimum at once", {{5, 1024}}, 125},
      {"steady progress", {{50, 2048}, {100, 2048}, {150, 2048}}, 270},
      {"bursts just inside each window", {{119, 1024}, {239, 1024}}, 359},
      // At 230 s the last window holds only the 24 bytes of 200 s, although
      // 1024 bytes have arrived since the burst at 100 s.
      {"no byte counts for two windows", {{100, 1024}, {110, 1000}, {200, 24}}, 230},
      {"a large arrival leaves the window first", {{1, 1023}, {2, 1}, {3, 1}}, 121},
  };
  const Clock::time_point start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressWatch watch(start, seconds(120), 1024);
    for (const Arrival& a : c.arrivals) watch.Add(start + seconds(a.at), a.bytes);
    EXPECT_EQ(std::chrono::duration_cast<seconds>(watch.Deadline() - start).count(), c.deadline);
  }
}

// With the transport's own rule (120 KiB in every 120 s), a body arriving at a
// steady rate is cut exactly when that rate is below 1 KiB/s on average,
// however long it has been arriving.
TEST(ProgressWatchTest, TransportRuleCutsBodiesBelowOneKibibyteASecond) {
  const TransportOptions rule;
  struct Case {
    const char* name;
    std::uint64_t bytes_per_second;
    bool cut;
  };
  const Case cases[] = {
      {"a drip of 9 bytes a second", 9, true},
      {"just below 1 KiB/s", 1023, true},
      {"1 KiB/s", 1024, false},
      {"a slow line", 64 << 10, false},
  };
  const Clock::time_point start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressWatch watch(start, rule.progress_window, rule.progress_bytes);
    bool cut = false;
    // Four hours of arrivals, one a second, each checked against the deadline.
    for (int at = 1; at <= 4 * 3600 && !cut; ++at) {
      const Clock::time_point now = start + seconds(at);
      cut = watch.Deadline() < now;
      watch.Add(now, c.bytes_per_second);
    }
    EXPECT_EQ(cut, c.cut);
  }
}

}  // namespace
}  // namespace zelvora::net
