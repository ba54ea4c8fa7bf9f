// Small text helpers that several layers read bytes with: cutting a byte
// stream into lines, and decoding UTF-8 one rune at a time.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zelvora {

// What DecodeRune gives for a byte that does not start a valid sequence.
inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;
  std::size_t size;  // bytes taken from the text, at least 1
};

// Decodes the UTF-8 sequence at the start of a non-empty text. A byte that
// does not start a valid sequence (a stray continuation byte, a cut sequence,
// an overlong form, a surrogate, a value past U+10FFFF) gives kRuneError with
// size 1, so that the caller steps over it alone.
DecodedRune DecodeRune(std::string_view s);

// Cuts a byte stream, given in pieces of any size, into lines: a line feed
// ends a line and is not part of it, and a last line without a line feed
// counts when the stream ends. A line longer than max_length bytes (a carriage
// return counted, the line feed not) stops the splitting for good.
class LineSplitter {
 public:
  static constexpr std::size_t kNoLimit = std::string_view::npos;
  enum class CarriageReturn { kDrop, kKeep };  // the one just before a line feed

  explicit LineSplitter(std::size_t max_length = kNoLimit,
                        CarriageReturn carriage_return = CarriageReturn::kDrop)
      : max_length_(max_length), carriage_return_(carriage_return) {}

  // Calls emit(std::string_view) for each line the bytes complete, in order.
  // False once a line is too long: the lines before it have been emitted,
  // nothing after it is.
  template <typename Emit>
  bool Push(std::string_view bytes, Emit&& emit) {
    if (too_long_) return false;
    while (!bytes.empty()) {
      const std::size_t feed = bytes.find('\n');
      const std::size_t piece = feed == std::string_view::npos ? bytes.size() : feed;
      if (partial_.size() + piece > max_length_) {
        too_long_ = true;
        partial_.clear();
        return false;
      }
      if (feed == std::string_view::npos) {
        partial_.append(bytes);
        return true;
      }
      if (partial_.empty()) {
        emit(Line(bytes.substr(0, feed)));
      } else {
        partial_.append(bytes.substr(0, feed));
        emit(Line(partial_));
        partial_.clear();
      }
      bytes.remove_prefix(feed + 1);
    }
    return true;
  }

  // The stream ended: emits the unfinished last line, if any.
  template <typename Emit>
  void Finish(Emit&& emit) {
    if (!partial_.empty()) emit(Line(partial_));
    partial_.clear();
  }

  // True while bytes of a line without its line feed wait.
  bool has_partial() const { return !partial_.empty(); }

 private:
  std::string_view Line(std::string_view line) const {
    if (carriage_return_ == CarriageReturn::kDrop && line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }

  std::size_t max_length_;
  CarriageReturn carriage_return_;
  std::string partial_;
  bool too_long_ = false;
};

// Texts joined at compile time, for messages and table rows built from
// named constants: JoinedText<kA, kB>::kValue.
template <const std::string_view&... Parts>
struct JoinedText {
 private:
  static constexpr auto kStorage = [] {
    std::array<char, (Parts.size() + ... + 0)> joined{};
    std::size_t at = 0;
    for (std::string_view part : {Parts...}) {
      for (char c : part) joined[at++] = c;
    }
    return joined;
  }();

 public:
  static constexpr std::string_view kValue{kStorage.data(), kStorage.size()};
};

}  // namespace zelvora
