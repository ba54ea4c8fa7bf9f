/*
 * Compares the JSON report of a build with its exact text, which fixes the key order, the lack of
 * spaces and the escapes.
 */
#include "buildinfo/build_info.h"

#include <gtest/gtest.h>

namespace zelvora::buildinfo {
namespace {

TEST(VersionReportTest, KeysInFieldOrderAndHtmlSafeEscapes) {
  struct Case {
    Build build;
    std::string_view want;
  };
  const Case cases[] = {
      {{"1.2.3", "0123456789abcdef0123456789abcdef01234567", "", "Tuesday, December 15, 2026"},
       R"({"Version":"1.2.3","CommitHash":"0123456789abcdef0123456789abcdef01234567","BuildNumber":"","Date":"Tuesday, December 15, 2026"})"},
      {{"<1>", "a&b", "\"q\"\\", "tab\there\n"},
       R"({"Version":"\u003c1\u003e","CommitHash":"a\u0026b","BuildNumber":"\"q\"\\","Date":"tab\there\n"})"},
      {{"\x01", "\xff", "\xe2\x80\xa8", "caf\xc3\xa9"},
       "{\"Version\":\"\\u0001\",\"CommitHash\":\"\\ufffd\",\"BuildNumber\":\"\\u2028\",\"Date\":"
       "\"caf\xc3\xa9\"}"},
      // An overlong form, a surrogate and a cut sequence: one U+FFFD per byte.
      {{"\xe0\x80\xaf", "\xed\xa0\x80", "\xe2\x80", "\xf0\x9f\x98\x80\xe2\x80\xa9"},
       "{\"Version\":\"\\ufffd\\ufffd\\ufffd\",\"CommitHash\":\"\\ufffd\\ufffd\\ufffd\","
       "\"BuildNumber\":\"\\ufffd\\ufffd\",\"Date\":\"\xf0\x9f\x98\x80\\u2029\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(VersionReport(c.build), c.want);
  }
}

}  // namespace
}  // namespace zelvora::buildinfo
