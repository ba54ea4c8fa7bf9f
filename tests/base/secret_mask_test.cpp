#include "base/secret_mask.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelvora {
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
      // A secret cut short by a server's quote of a statement or a client's
      // limit on its error text: pieces of eight characters or more.
      {"near 'S3cretPassw0' at line 1", {"S3cretPassw0rdS3cret"}, "near '******' at line 1"},
      {"error text cut at 'S3cretPa", {"S3cretPassw0rdS3cret"}, "error text cut at '******"},
      {"tail w0rdS3cret'", {"S3cretPassw0rdS3cret"}, "tail ******'"},
      {"seven S3cretP is too short to tell",
       {"S3cretPassw0rdS3cret"},
       "seven S3cretP is too short to tell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MaskSecrets(c.text, c.secrets), c.want);
  }
}

}  // namespace
}  // namespace zelvora
