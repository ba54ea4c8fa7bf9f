/*
 * Turns what a run printed, logged and left on the host into plain values that tests can compare.
 * One pattern tells log lines on the terminal from other output: TerminalLog keeps the lines that
 * match and Printed the rest, after both drop a leading clear-screen sequence. Progress narrows
 * TerminalLog's entries further, and FatalMessage passes the value it finds in the log's last
 * entry through Unquote.
 */
#include <sys/stat.h>

#include <regex>
#include <string>

#include "e2e_test.h"

namespace zelvora::e2e {
namespace {

// "\x1b[36mINFO\x1b[0m[2026-12-15 04:00:00] message<padding> "
const std::regex kTerminalLogLine(
    "^\x1b\\[3[1-7]m([A-Z]{4})\x1b\\[0m\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] (.*?) *$");

}  // namespace

std::string Unquote(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::string(value);
  std::string text;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // The loop stops before the closing quote, so a backslash right in front of that quote has
    // nothing to escape and is kept as it is.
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
  // A line feed at the end adds no empty last line, but one in the middle does: "a\n\nb\n" gives
  // "a", "" and "b".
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
    // A last line that came without a line feed is put back without one, so the kept text is
    // unchanged byte for byte.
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

std::vector<std::string> Progress(const RunResult& run) {
  std::vector<std::string> lines;
  for (const std::string& entry : TerminalLog(run.out)) {
    // The pattern admits only four-letter levels, so level and space take five characters: "INFO
    // ** x" becomes "** x".
    const std::string message = entry.substr(5);
    if (message.starts_with("** ") || message == "Cleaning Dnf/Yum cache") {
      lines.push_back(message);
    }
  }
  return lines;
}

std::vector<std::string> Padded(std::vector<std::string> lines) {
  // Strips the padding. On a line of spaces alone, npos + 1 wraps to 0 and the whole line goes.
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

std::vector<std::string> LogLevels(const SimHost& host, std::string_view level) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(host.InstallLog())) {
    // The space after the level makes the match exact: "warn" does not find "level=warning".
    if (line.find(" level=" + std::string(level) + " ") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

Stat StatOf(const std::string& path) {
  struct stat st {};
  // lstat describes a symbolic link itself, so a dangling link is still a "link" and not "none".
  if (::lstat(path.c_str(), &st) != 0) return {"none"};
  const std::string type = S_ISREG(st.st_mode)   ? "file"
                           : S_ISDIR(st.st_mode) ? "dir"
                           : S_ISLNK(st.st_mode) ? "link"
                                                 : "?";
  return {type, st.st_mode & 07777u, st.st_uid, st.st_gid};
}

std::pair<unsigned, unsigned> PanelIds(const SimHost& host) {
  std::smatch m;
  const std::string passwd = host.ReadChanged("/etc/passwd");
  static const std::regex kLine("(?:^|\n)zelvora:[^:]*:(\\d+):(\\d+):");
  // Without the account the result is the pair 0, 0, which is also what root's ids would give.
  if (!std::regex_search(passwd, m, kLine)) return {0, 0};
  return {static_cast<unsigned>(std::stoul(m[1])), static_cast<unsigned>(std::stoul(m[2]))};
}

std::string FatalMessage(const std::string& log) {
  const std::vector<std::string> lines = Lines(log);
  // Bracketed texts stand in for a missing message, so a comparison that fails shows what the log
  // ended with.
  if (lines.empty()) return "<empty log>";
  static const std::regex kFatal(R"re(time="[^"]*" level=fatal msg=("(?:[^"\\]|\\.)*"|\S*))re");
  std::smatch m;
  if (!std::regex_match(lines.back(), m, kFatal)) {
    return "<last entry not fatal: " + lines.back() + ">";
  }
  return Unquote(m[1].str());
}

void ExpectNoSecretShown(const SimHost& host, const RunResult& run,
                         const std::vector<std::string>& secrets) {
  const std::string log = host.InstallLog();
  for (const std::string& secret : secrets) {
    // An empty string is found in every text and would fail each check.
    if (secret.empty()) continue;
    EXPECT_EQ(run.out.find(secret), std::string::npos) << "standard output shows " << secret;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << "standard error shows " << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows " << secret;
  }
}

}  // namespace zelvora::e2e
