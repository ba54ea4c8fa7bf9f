// The times the journal keeps: read back to the millisecond, and a text that is
// not one of them taken for no time at all rather than for a wrong one.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "install/journal.h"

namespace zelvora::install {
namespace {

using std::chrono::milliseconds;

TEST(JournalTimeTest, WrittenTimesReadBackToTheMillisecond) {
  // The instant is 03:04:05.0789. The extra 900 microseconds lie below what the text can hold, so
  // a writer that rounds would give .079 and fail where one that cuts gives .078.
  const auto at = std::chrono::sys_days(std::chrono::year(2026) / 1 / 2) + std::chrono::hours(3) +
                  std::chrono::minutes(4) + std::chrono::seconds(5) + milliseconds(78) +
                  std::chrono::microseconds(900);
  EXPECT_EQ(JournalTime(at), "2026-01-02T03:04:05.078Z");
  const auto read = ParseJournalTime(JournalTime(at));
  ASSERT_TRUE(read);
  // The expected value is floored as well, because the microseconds are lost in the text and an
  // exact comparison with `at` could not hold.
  EXPECT_EQ(*read, std::chrono::floor<milliseconds>(at));
}

TEST(JournalTimeTest, DurationsOnlyFromTwoWellFormedTimesInOrder) {
  struct Case {
    const char* name;
    const char* started;
    const char* ended;
    std::optional<long> ms;
  };
  // The durations are plain differences: 10:00:00.250 to 10:01:02.000 is 61.75 s, so 61750, and
  // 2026 has no 29 February, so 23:00 on the 28th to midnight on 1 March is one hour, 3600000. A
  // fraction has three digits or is absent.
  const Case cases[] = {
      {"milliseconds", "2026-12-15T10:00:00.250Z", "2026-12-15T10:01:02.000Z", 61750},
      {"seconds, as the head's started line", "2026-12-15T10:00:00Z", "2026-12-15T10:00:01.500Z",
       1500},
      {"one digit of milliseconds", "2026-12-15T10:00:00Z", "2026-12-15T10:00:01.5Z", std::nullopt},
      {"whole seconds both", "2026-12-15T23:59:59Z", "2026-12-16T00:00:01Z", 2000},
      {"across a month's end", "2026-02-28T23:00:00.000Z", "2026-03-01T00:00:00.000Z", 3600000},
      {"unknown start (earlier installer)", "", "2026-12-15T10:00:00.000Z", std::nullopt},
      {"not ended", "2026-12-15T10:00:00.000Z", "", std::nullopt},
      {"ends before it starts", "2026-12-15T10:00:01.000Z", "2026-12-15T10:00:00.000Z",
       std::nullopt},
      {"no such day", "2026-02-30T10:00:00.000Z", "2026-03-01T00:00:00.000Z", std::nullopt},
      {"hour 24", "2026-12-15T24:00:00.000Z", "2026-12-16T00:00:00.000Z", std::nullopt},
      {"local time, no Z", "2026-12-15T10:00:00.000+", "2026-12-15T10:00:01.000Z", std::nullopt},
      {"a sign in the digits", "2026-12-15T10:00:0-.000Z", "2026-12-15T10:00:01.000Z",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<milliseconds> took = StepDuration({.started = c.started, .ended = c.ended});
    // Whether there is a duration is settled before its value is read, since `took` may be empty
    // below. On a mismatch the message shows the unexpected count, or -1 for none.
    ASSERT_EQ(took.has_value(), c.ms.has_value()) << (took ? took->count() : -1);
    if (c.ms) {
      EXPECT_EQ(took->count(), *c.ms);
    }
  }
}

}  // namespace
}  // namespace zelvora::install
