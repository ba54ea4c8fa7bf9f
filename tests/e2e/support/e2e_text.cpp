#include <regex>
#include <string>

#include "e2e_test.h"

namespace zelvora::e2e {
namespace {

// "\x1b[36mINFO\x1b[0m[2026-12-15 04:00:00] message<padding> "
const std::regex kTerminalLogLine(
    "^\x1b\\[3[1-7]m([A-Z]{4})\x1b\\[0m\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] (.*?) *$");

}  // namespace

bool SequencesMissing(const RunResult& run) {
  return run.out.find("not available in this build yet") != std::string::npos;
}

std::string Unquote(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::string(value);
  std::string text;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) {
      ++i;
      text += value[i] == 'n' ? '\n' : value[i] == 't' ? '\t' : value[i];
    } else {
      text += value[i];
    }
  }
  return text;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string Printed(std::string_view out) {
  std::string text(out);
  if (text.starts_with(kClearScreen)) text.erase(0, kClearScreen.size());
  std::string printed;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool whole = end != std::string::npos;
    if (!whole) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!std::regex_match(line, kTerminalLogLine)) printed += line + (whole ? "\n" : "");
    start = end + 1;
  }
  return printed;
}

std::vector<std::string> TerminalLog(std::string_view out) {
  if (out.starts_with(kClearScreen)) out.remove_prefix(kClearScreen.size());
  std::vector<std::string> entries;
  for (const std::string& line : Lines(out)) {
    std::smatch m;
    if (std::regex_match(line, m, kTerminalLogLine))
      entries.push_back(m[1].str() + " " + m[2].str());
  }
  return entries;
}

}  // namespace zelvora::e2e
