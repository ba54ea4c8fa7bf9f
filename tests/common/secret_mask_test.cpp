#include "common/secret_mask.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvora::common {
namespace {

TEST(SecretMaskTest, MasksEveryOccurrenceOfEachSecret) {
  struct Case {
    const char* text;
    std::vector<std::string> secrets;
    const char* want;
  };
  const Case cases[] = {
      {"GRANT ... IDENTIFIED BY 'Pw0' -- Pw0",
       {"Pw0"},
       "GRANT ... IDENTIFIED BY '******' -- ******"},
      {"db:user:Pw0:localhost:Key1", {"Pw0", "Key1"}, "db:user:******:localhost:******"},
      {"nothing secret here", {"Pw0"}, "nothing secret here"},
      {"empty secrets mask nothing", {"", ""}, "empty secrets mask nothing"},
      {"no secrets at all", {}, "no secrets at all"},
      // Overlapping secrets: the longer one at a place wins, and no piece of
      // either is left in clear.
      {"abcdef", {"abc", "abcdef"}, "******"},
      {"xxabcdefxx", {"cdef", "abcd"}, "xx******efxx"},
      {"Pw0Pw0", {"Pw0"}, "************"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MaskSecrets(c.text, c.secrets), c.want);
  }
}

}  // namespace
}  // namespace zelvora::common
