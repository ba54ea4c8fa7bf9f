/*
 * Turns strings, name sets, wait statuses, durations and errno values into message text. The
 * functions share no mutable state and need no order of calls. Quote and RuneCount step through
 * UTF-8 with DecodeRune, and Quote asks IsPrint which runes may stand as they are. WaitStatusText
 * takes its signal wording from SignalName, and DurationText leaves decimals to Fraction.
 */
#include "base/gotext.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "base/text.h"

namespace zelvora::gotext {
namespace {

struct Range {
  char32_t lo, hi;
};

// Code points that are not letters, marks, numbers, punctuation or symbols:
// spaces other than the ASCII blank, line and paragraph separators, format
// characters, private use and noncharacters. Unassigned code points are not
// listed: they print as they are.
constexpr Range kNotPrintable[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},    {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

}  // namespace

bool IsPrint(char32_t rune) {
  // ASCII is settled here, with DEL (0x7F) excluded; the C1 controls 0x80 to 0x9F are refused
  // next, so the table need only start at 0xA0.
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  if (rune < 0xA0) return false;
  for (const Range& r : kNotPrintable) {
    if (rune >= r.lo && rune <= r.hi) return false;
  }
  // Noncharacters at the end of every plane.
  if ((rune & 0xFFFE) == 0xFFFE) return false;
  return true;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    auto [rune, len] = DecodeRune(s);
    // A real U+FFFD in the text decodes to the same rune but takes three bytes, so the length
    // tells it from an invalid byte, which is written in hex: byte 0xff gives \xff.
    if (rune == kRuneError && len == 1 && static_cast<unsigned char>(s[0]) >= 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
    } else if (rune == '"' || rune == '\\') {
      // Tested before IsPrint, which would let both characters through unescaped.
      out += '\\';
      out += static_cast<char>(rune);
    } else if (IsPrint(rune)) {
      out.append(s.substr(0, len));
    } else {
      switch (rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (rune < 0x20 || rune == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(rune));
          } else if (rune < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(rune));
          }
      }
    }
    s.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string BoolSetText(std::vector<std::string> names) {
  // unique drops only neighbouring duplicates, so the sort must come first: {b, a, b} gives
  // map[a:true b:true], and no names give map[].
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string out = "map[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ' ';
    out += names[i];
    out += ":true";
  }
  out += ']';
  return out;
}

std::string SignalName(int signal_number) {
  static constexpr std::array<const char*, 32> kNames = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  // The signal number is the index into kNames; the lower bound keeps the null entry at 0 from
  // being made into a string. Numbers past 31 fall through, so 34 gives "signal 34".
  if (signal_number > 0 && signal_number < static_cast<int>(kNames.size())) {
    return kNames[signal_number];
  }
  return fmt::format("signal {}", signal_number);
}

std::string WaitStatusText(int wait_status) {
  // WEXITSTATUS has meaning only when WIFEXITED holds, and WTERMSIG only when WIFSIGNALED does, so
  // each test guards its value.
  if (WIFEXITED(wait_status)) return fmt::format("exit status {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    std::string text = "signal: " + SignalName(WTERMSIG(wait_status));
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  if (WIFSTOPPED(wait_status)) return "stop signal: " + SignalName(WSTOPSIG(wait_status));
  return fmt::format("exit status unknown wait status {:#x}", wait_status);
}

namespace {

// Writes v / 10^prec with `prec` decimals, trailing zeros and a bare point removed.
std::string Fraction(std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    // Digits come off the low end, so print stays false through the trailing zeros and turns true
    // at the first nonzero digit: v 1500000 with prec 6 skips five zeros, keeps the 5 and leaves v
    // at 1, giving 1.5.
    print = print || digit != '0';
    if (print) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (print) out += "." + digits;
  return out;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  const std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool negative = ns < 0;
  // Negating after the cast to unsigned is defined even for the smallest int64 value, whose
  // magnitude does not fit a signed one.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      out = Fraction(u, 3) + "\xC2\xB5s";
    } else {
      out = Fraction(u, 6) + "ms";
    }
  } else {
    const std::uint64_t secs_total = u / 1'000'000'000ULL;
    const std::uint64_t frac = u % 1'000'000'000ULL;
    // Seconds below the minute and the nanosecond remainder are joined again so that Fraction
    // handles both: 61.5 s leaves 1 and 500000000, giving "1.5s" and then "1m1.5s".
    std::string seconds = Fraction((secs_total % 60) * 1'000'000'000ULL + frac, 9) + "s";
    const std::uint64_t minutes_total = secs_total / 60;
    if (minutes_total == 0) {
      out = seconds;
    } else {
      const std::uint64_t hours = minutes_total / 60;
      out = std::to_string(minutes_total % 60) + "m" + seconds;
      // Zero minutes stay once there are hours: 3600 s gives 1h0m0s.
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string out = text != nullptr ? text : "";
  // Only a lone leading capital is lowered; a text that opens with two capitals, as an acronym
  // does, keeps them.
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z' &&
      !(out.size() > 1 && out[1] >= 'A' && out[1] <= 'Z')) {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    // The loop ends only because DecodeRune reports a size of at least 1 for non-empty input.
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

}  // namespace zelvora::gotext
