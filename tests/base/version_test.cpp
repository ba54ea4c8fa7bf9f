/*
 * Checks version comparison as an ordering and as a test for the range 8 to 8.99, both ends
 * included.
 */
#include "base/version.h"

#include <gtest/gtest.h>

namespace zelvora {
namespace {

TEST(VersionTest, ProfileRangeEightToEightNinetyNine) {
  struct Case {
    const char* version;
    bool fits;
  };
  // Parts compare as numbers, so 8.10 fits although it sorts before 8.9 as text, and 8.100 does
  // not. 8.99.1 is out because its third part puts it above 8.99. A leading v, in either case, is
  // ignored.
  const Case cases[] = {
      {"8", true},       {"8.0", true},     {"8.4", true},    {"8.9", true},
      {"8.10", true},    {"8.99", true},    {"8.6", true},    {"v8.6", true},
      {"V8.6", true},    {"8.0.0.0", true}, {"8.99.0", true}, {"8.100", false},
      {"8.99.1", false}, {"7.9", false},    {"9", false},     {"9.2", false},
      {"", false},       {"7", false},      {"10", false},    {"08.06", true},
      {"8.", true},      {"8.6.", true},    {"0", false},     {"8.999999999999999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(VersionLessOrEqual("8", c.version) && VersionLessOrEqual(c.version, "8.99"), c.fits);
  }
}

TEST(VersionTest, Ordering) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Missing or empty parts count as zero, so 8..6 equals 8.0.6. The last pair differs only in its
  // final digit and is too large for a 64-bit integer, so converting parts to one would lose the
  // order.
  const Case cases[] = {
      {"8", "8.0", 0},
      {"8", "8.0.0.0", 0},
      {"8.9", "8.10", -1},
      {"8.10", "8.9", 1},
      {"8.100", "8.99", 1},
      {"", "", 0},
      {"", "0", 0},
      {"", "8", -1},
      {"8.6.1.2.3", "8.6.1.2", 1},
      {"8.6.1.2.0", "8.6.1.2", 0},
      {"1234", "999", 1},
      {"8.6", "8.6rc1", -1},
      {"8.6rc1", "8.7", -1},
      {"8.6a", "8.6b", -1},
      {"8..6", "8.0.6", 0},
      {"99999999999999999999999", "99999999999999999999998", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CompareVersions(c.a, c.b), c.order);
    // Swapping the arguments must flip the sign, which also catches a rule that looks at only one
    // side's extra parts.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.order);
    EXPECT_EQ(VersionLessOrEqual(c.a, c.b), c.order <= 0);
  }
}

}  // namespace
}  // namespace zelvora
