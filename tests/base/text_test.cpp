/*
 * Tests three text tools: a splitter that turns a stream of pieces into lines, a decoder for one
 * UTF-8 sequence, and a compile-time join of string constants. The splitter is driven through a
 * helper that pushes pieces in order, collects the lines handed to a callback and finishes the
 * stream only if no push was refused. The decoder is checked by both rune and size, and the join
 * mostly by static assertions, so a wrong join stops the build.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvora {
namespace {

struct Split {
  std::vector<std::string> lines;
  bool ok = true;
};

// Feeds the pieces in order, then ends the stream.
Split SplitPieces(const std::vector<std::string>& pieces, LineSplitter splitter) {
  Split out;
  // Each line arrives as a view, so it is stored as a string of its own that does not depend on
  // the splitter's buffer.
  auto keep = [&out](std::string_view line) { out.lines.emplace_back(line); };
  for (const std::string& piece : pieces) {
    // A refused push ends the feed without Finish, so the lines kept are just those completed
    // before the overlong one.
    if (!splitter.Push(piece, keep)) {
      out.ok = false;
      return out;
    }
  }
  splitter.Finish(keep);
  return out;
}

TEST(LineSplitterTest, LinesAcrossPiecesAndTheLengthLimit) {
  using CR = LineSplitter::CarriageReturn;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    // Counted without the line feed but with a carriage return, even one that is then dropped: at
    // a limit of 3, "ab\r\n" just fits.
    std::size_t max_length;
    CR carriage_return;
    std::vector<std::string> want;
    bool ok;
  };
  // In the first case "a" waits for "b\n" to make "ab", and "c" joins "d\r" and the next piece's
  // line feed to make "cd". The return can therefore be dropped only once the following byte is
  // known.
  const Case cases[] = {
      {"lines cut anywhere",
       {"a", "b\nc", "d\r", "\ne\n\n"},
       10,
       CR::kDrop,
       {"ab", "cd", "e", ""},
       true},
      {"last line without a feed", {"a\nb\r"}, 10, CR::kDrop, {"a", "b"}, true},
      {"carriage return kept", {"1\r\n", "\r"}, 10, CR::kKeep, {"1\r", "\r"}, true},
      {"only the return before the feed goes", {"a\r\r\n"}, 10, CR::kDrop, {"a\r"}, true},
      {"a line of the limit, its return counted",
       {"abc\n", "ab\r\n"},
       3,
       CR::kDrop,
       {"abc", "ab"},
       true},
      {"a line over the limit stops after the lines before it",
       {"ab\nab", "cd\nx\n"},
       3,
       CR::kDrop,
       {"ab"},
       false},
      {"an unfinished line over the limit", {"abcd"}, 3, CR::kDrop, {}, false},
      {"no limit",
       {std::string(100000, 'x') + "\n"},
       LineSplitter::kNoLimit,
       CR::kDrop,
       {std::string(100000, 'x')},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Split got = SplitPieces(c.pieces, LineSplitter(c.max_length, c.carriage_return));
    EXPECT_EQ(got.lines, c.want);
    EXPECT_EQ(got.ok, c.ok);
  }
}

TEST(DecodeRuneTest, ValidSequencesAndTheBytesThatStartNone) {
  struct Case {
    std::string_view text;
    char32_t rune;
    std::size_t size;
  };
  // Size tells a real U+FFFD (3 bytes) from a decoding error (1 byte), since both give kRuneError.
  // A bad sequence uses up a single byte whatever its length, so a caller can go on at the next
  // one.
  constexpr Case kCases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9x", U'\u00e9', 2},
      {"\xe2\x80\xa8", U'\u2028', 3},
      {"\xef\xbf\xbd", kRuneError, 3},  // U+FFFD itself is a valid sequence
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"\x80", kRuneError, 1},              // a continuation byte alone
      {"\xc0\xaf", kRuneError, 1},          // overlong
      {"\xe0\x80\xaf", kRuneError, 1},      // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // a surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // past U+10FFFF
      {"\xe2\x80", kRuneError, 1},          // cut short
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const DecodedRune got = DecodeRune(c.text);
    EXPECT_EQ(got.rune, c.rune);
    EXPECT_EQ(got.size, c.size);
  }
}

// Namespace scope gives these constants static storage, which an object needs to be bound to a
// reference template parameter.
constexpr std::string_view kHead = "GRANT '";
constexpr std::string_view kEmpty = "";
constexpr std::string_view kName = "panel";
constexpr std::string_view kTail = "'@localhost";

TEST(JoinedTextTest, JoinsEveryPartInOrderAtCompileTime) {
  static_assert(JoinedText<kHead, kName, kTail>::kValue == "GRANT 'panel'@localhost");
  static_assert(JoinedText<kName, kEmpty, kName>::kValue == "panelpanel");
  static_assert(JoinedText<kEmpty>::kValue.empty());
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((JoinedText<kName, kTail>::kValue), "panel'@localhost");
}

}  // namespace
}  // namespace zelvora
