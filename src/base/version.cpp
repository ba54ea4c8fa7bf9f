/*
 * Orders version texts in two stages. CompareVersions normalises both sides and splits them at the
 * dots, then walks the components until one pair differs; each pair compares by leading number
 * first and by the remaining text second. The components are views into the normalised strings,
 * which must outlive them.
 */
#include "base/version.h"

#include <algorithm>
#include <string>
#include <vector>

namespace zelvora {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, IsDigit); }

std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  // An empty text still gives one empty part, so the result always has a front().
  for (;;) {
    const std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// "v8.6" -> "8.6.0.0"; a text of another shape keeps its components as they are.
std::string Normalize(std::string_view version) {
  if (!version.empty() && (version.front() == 'v' || version.front() == 'V')) {
    version.remove_prefix(1);
  }
  std::string text(version);
  // The parts view the caller's text, not the copy, so appending to the copy below leaves them
  // valid.
  const std::vector<std::string_view> parts = SplitDots(version);
  const bool numeric = parts.size() <= 4 && parts.front().size() <= 3 &&
                       std::ranges::all_of(parts, [](std::string_view p) { return AllDigits(p); });
  if (numeric) {
    for (std::size_t i = parts.size(); i < 4; ++i) text += ".0";
  }
  return text;
}

// Orders two digit strings by value without converting them, so that no
// length of number overflows.
int CompareNumbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer string is the larger number: "010" becomes "10" and beats "9"
  // by length. A string of zeros becomes empty, so "0" equals a missing number.
  const auto strip = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return (c > 0) - (c < 0);
}

int CompareComponents(std::string_view a, std::string_view b) {
  const auto split = [](std::string_view s) {
    // For a component of digits alone the search gives npos; min turns that into the size, which
    // keeps substr(end) in range.
    const std::size_t end = std::min(s.size(), s.find_first_not_of("0123456789"));
    return std::pair{s.substr(0, end), s.substr(end)};
  };
  const auto [a_number, a_rest] = split(a);
  const auto [b_number, b_rest] = split(b);
  if (const int c = CompareNumbers(a_number, b_number); c != 0) return c;
  const int c = a_rest.compare(b_rest);
  return (c > 0) - (c < 0);
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  const std::string a_text = Normalize(a);
  const std::string b_text = Normalize(b);
  const std::vector<std::string_view> a_parts = SplitDots(a_text);
  const std::vector<std::string_view> b_parts = SplitDots(b_text);
  const std::size_t count = std::max(a_parts.size(), b_parts.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view a_part = i < a_parts.size() ? a_parts[i] : std::string_view();
    const std::string_view b_part = i < b_parts.size() ? b_parts[i] : std::string_view();
    if (a_part == b_part) continue;
    if (const int c = CompareComponents(a_part, b_part); c != 0) return c;
  }
  return 0;
}

bool VersionLessOrEqual(std::string_view a, std::string_view b) {
  return CompareVersions(a, b) <= 0;
}

}  // namespace zelvora
