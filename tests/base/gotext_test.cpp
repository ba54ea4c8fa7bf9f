/*
 * Pins the exact text that a set of formatting helpers gives for quoted strings, name sets, wait
 * statuses, durations and errno values, and the way code points are counted. The tests share no
 * state; the larger ones walk a table of input and expected text. Comparison is byte for byte, so
 * a change in spacing, letter case or escape style fails here.
 */
#include "base/gotext.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

namespace zelvora::gotext {
namespace {

using namespace std::chrono_literals;

TEST(QuoteTest, RendersLikeTheMessagesAlwaysHave) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"AlmaLinux", R"("AlmaLinux")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc3", R"("\xc3")"},                    // truncated sequence
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space is not printable
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use
      // Format characters outside the common blocks are escaped too.
      {"\xe0\xa3\xa2", R"("\u08e2")"},
      {"\xf0\x91\x83\x8d", R"("\U000110cd")"},
      {"\xf0\x93\x90\xb0", R"("\U00013430")"},
      {"\xf0\x9b\xb2\xa0", R"("\U0001bca0")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate is invalid UTF-8
      {"1 ", R"("1 ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(BoolSetTextTest, SortsNamesByBytes) {
  EXPECT_EQ(
      BoolSetText({"qemu", "kvm", "microsoft", "oracle", "vmware", "openvz", "parallels", "none"}),
      "map[kvm:true microsoft:true none:true openvz:true oracle:true parallels:true "
      "qemu:true vmware:true]");
  EXPECT_EQ(BoolSetText({}), "map[]");
  // Upper case sorts first because the byte of B (0x42) is below that of a (0x61); a sort by
  // locale could order them otherwise.
  EXPECT_EQ(BoolSetText({"b", "B", "a"}), "map[B:true a:true b:true]");
}

TEST(WaitStatusTextTest, ExitAndSignal) {
  // A wait status holds the exit code in its second byte, so 3 << 8 reads as exit code 3. A signal
  // sits in the low seven bits, and 0x80 beside it marks a core dump.
  EXPECT_EQ(WaitStatusText(3 << 8), "exit status 3");
  EXPECT_EQ(WaitStatusText(0), "exit status 0");
  EXPECT_EQ(WaitStatusText(SIGKILL), "signal: killed");
  EXPECT_EQ(WaitStatusText(SIGTERM), "signal: terminated");
  EXPECT_EQ(WaitStatusText(SIGSEGV | 0x80), "signal: segmentation fault (core dumped)");
}

TEST(DurationTextTest, Table) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string_view want;
  };
  // Once a larger unit appears the smaller ones stay, even at zero: 60s gives 1m0s. 3723s is 3600
  // + 2 * 60 + 3, hence 1h2m3s. Below one second the unit itself changes, as in 250ms.
  const Case cases[] = {
      {0s, "0s"},          {1s, "1s"},        {10s, "10s"},     {90s, "1m30s"},
      {60s, "1m0s"},       {3600s, "1h0m0s"}, {1500ms, "1.5s"}, {250ms, "250ms"},
      {1us, "1\xc2\xb5s"}, {5ns, "5ns"},      {-2s, "-2s"},     {3723s, "1h2m3s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(DurationText(c.d), c.want);
  }
}

TEST(ErrnoTextTest, LowerCaseFirstLetter) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "permission denied");
  EXPECT_EQ(ErrnoText(EADDRINUSE), "address already in use");
}

TEST(RuneCountTest, CountsCodePoints) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("abc"), 3u);
  // Five bytes but three code points, as each accented letter takes two bytes. The invalid byte in
  // the next check still counts as one.
  EXPECT_EQ(RuneCount("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(RuneCount("\xff"), 1u);
}

}  // namespace
}  // namespace zelvora::gotext
