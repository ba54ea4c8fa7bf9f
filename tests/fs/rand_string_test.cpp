/*
 * Checks RandStringFrom against scripted numbers, where the exact text and number of draws are
 * known, and RandString and SecureInt63 against the real source, where only length, alphabet and
 * spread can be. In the scripts one number serves ten 6-bit groups, lowest first, and the values
 * 62 and 63 yield no character.
 */
#include "fs/rand_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zelvora::fs {
namespace {

// A 63-bit number whose 6-bit groups, lowest first, are the given values.
std::int64_t Pack(const std::vector<int>& values) {
  std::int64_t out = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Widened before the shift, since an int could overflow from the sixth group on; ten groups
    // fill bits 0 to 59.
    out |= static_cast<std::int64_t>(values[i]) << (6 * i);
  }
  return out;
}

TEST(RandStringTest, ConstructionOverAScriptedSource) {
  struct Case {
    const char* name;
    int n;
    std::vector<std::vector<int>> draws;
    const char* want;
    int draws_used;
  };
  // In the last case nine of the ten groups are 62 or 63 and only the tenth gives "a", so "b"
  // takes a second draw.
  const Case cases[] = {
      {"zero length", 0, {{0}}, "", 0},
      {"alphabet ends, 62 and 63 skipped",
       8,
       {{0, 62, 25, 63, 26, 51, 52, 61, 1, 2}},
       "azAZ09bc",
       1},
      {"ten uses, then a new draw", 11, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {10}}, "abcdefghijk", 2},
      {"skipped values still spend a use",
       2,
       {{62, 63, 62, 63, 62, 63, 62, 63, 62, 0}, {1}},
       "ab",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int used = 0;
    auto source = [&] {
      EXPECT_LT(static_cast<std::size_t>(used), c.draws.size()) << "too many draws";
      // One draw too many is reported but must still return a number, so the index stops at the
      // last entry. This needs at least one entry in each case, even for length zero.
      const auto& groups = c.draws[std::min<std::size_t>(used, c.draws.size() - 1)];
      ++used;
      return Pack(groups);
    };
    EXPECT_EQ(RandStringFrom(c.n, source), c.want);
    EXPECT_EQ(used, c.draws_used);
  }
}

TEST(RandStringTest, LengthAndAlphabet) {
  for (int n : {0, 1, 15, 30, 50, 1000}) {
    SCOPED_TRACE(n);
    const std::string s = RandString(n);
    ASSERT_EQ(s.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(s.find_first_not_of(kRandAlphabet), std::string::npos) << s;
  }
}

TEST(RandStringTest, CallsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(RandString(50));
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandStringTest, EveryCharacterIsDrawn) {
  // 1000 expected of each; a skipped or doubled character stands far outside 500..1500.
  std::map<char, int> counts;
  for (char ch : RandString(62 * 1000)) ++counts[ch];
  // A character that was never drawn has no entry, so the loop below could not notice it.
  ASSERT_EQ(counts.size(), 62u);
  for (const auto& [ch, count] : counts) {
    SCOPED_TRACE(std::string(1, ch));
    EXPECT_GT(count, 500);
    EXPECT_LT(count, 1500);
  }
}

TEST(RandStringTest, SecureInt63IsNonNegative) {
  std::int64_t any_high = 0;
  for (int i = 0; i < 100; ++i) {
    const std::int64_t v = SecureInt63();
    ASSERT_GE(v, 0);
    any_high |= v;
  }
  // The shift leaves bits 56 to 62, which 100 uniform numbers would all have clear with a chance
  // of only 2^-700.
  EXPECT_NE(any_high >> 56, 0) << "the high bits are drawn too";
}

}  // namespace
}  // namespace zelvora::fs
