#include "entry/menu.h"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <string_view>

#include "base/gotext.h"
#include "base/output.h"
#include "base/text.h"

namespace zelvora::entry {
namespace {

constexpr std::string_view kQuestion = "Please select desired installation type";
constexpr std::string_view kPrompt = "Enter a number: ";

volatile sig_atomic_t g_interrupted = 0;

void NoteInterrupt(int) { g_interrupted = 1; }

// While the menu waits, the signals that would end the process only mark the
// dialogue as interrupted. They stay blocked except inside the wait for input,
// so that one arriving just before the wait still ends it.
class InterruptCatcher {
 public:
  InterruptCatcher() {
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &action, &saved_actions_[i]);
      sigaddset(&blocked, kSignals[i]);
    }
    ::sigprocmask(SIG_BLOCK, &blocked, &saved_mask_);
  }
  ~InterruptCatcher() {
    ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &saved_actions_[i], nullptr);
    }
  }
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // The signal mask to wait with: the one in force before the menu.
  const sigset_t& wait_mask() const { return saved_mask_; }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> saved_actions_{};
  sigset_t saved_mask_{};
};

// Reads answer lines from a descriptor, keeping what arrived beyond a line;
// input that ends without a line feed gives no line.
class LineInput {
 public:
  LineInput(int fd, const sigset_t& wait_mask) : fd_(fd), wait_mask_(wait_mask) {}

  // The next line without its line feed, or why there is none.
  MenuAnswer::Outcome Next(std::string& line) {
    for (;;) {
      if (!lines_.empty()) {
        line = std::move(lines_.front());
        lines_.pop_front();
        return MenuAnswer::Outcome::kChosen;
      }
      if (g_interrupted) return MenuAnswer::Outcome::kInterrupted;
      struct pollfd wait {
        fd_, POLLIN, 0
      };
      if (::ppoll(&wait, 1, nullptr, &wait_mask_) < 0) {
        if (errno == EINTR) continue;  // the flag decides on the next turn
        return MenuAnswer::Outcome::kEndOfInput;
      }
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of input, or input that cannot be read, leaves no answer to take.
      if (n <= 0) return MenuAnswer::Outcome::kEndOfInput;
      splitter_.Push(std::string_view(chunk, static_cast<std::size_t>(n)),
                     [this](std::string_view l) { lines_.emplace_back(l); });
    }
  }

 private:
  int fd_;
  const sigset_t& wait_mask_;
  // An answer keeps a carriage return: "1\r" is not a number.
  LineSplitter splitter_{LineSplitter::kNoLimit, LineSplitter::CarriageReturn::kKeep};
  std::deque<std::string> lines_;
};

// An optional sign followed by one or more ASCII digits.
bool IsDecimalInteger(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// The entry number an integer answer names, or 0 when it lies outside 1..count.
// Numbers of any length are judged without overflowing.
int EntryNumber(std::string_view s, int count) {
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  s.remove_prefix(std::min(s.find_first_not_of('0'), s.size()));
  if (negative || s.empty() || s.size() > 9) return 0;
  const int value = std::stoi(std::string(s));
  return value <= count ? value : 0;
}

std::string MenuText(const std::vector<std::string>& entries) {
  std::string text = fmt::format("{}\n\n", kQuestion);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += fmt::format("{}. {}\n", i + 1, entries[i]);
  }
  return text + "\n";
}

}  // namespace

AnswerCheck CheckAnswer(const std::string& answer, int count) {
  if (answer.empty()) return {0, "Input must not be empty. Answer by a number.\n\n"};
  if (!IsDecimalInteger(answer)) {
    return {0,
            fmt::format("{} is not a valid input. Answer by a number.\n\n", gotext::Quote(answer))};
  }
  const int number = EntryNumber(answer, count);
  if (number == 0) {
    return {0, fmt::format("{} is not a valid choice. Choose a number from 1 to {}.\n\n",
                           gotext::Quote(answer), count)};
  }
  return {number, ""};
}

MenuAnswer ShowMenu(const std::vector<std::string>& entries, int in_fd, int out_fd) {
  const InterruptCatcher catcher;
  LineInput input(in_fd, catcher.wait_mask());
  (void)WriteAll(out_fd, MenuText(entries));
  for (;;) {
    (void)WriteAll(out_fd, kPrompt);
    std::string line;
    if (const MenuAnswer::Outcome outcome = input.Next(line);
        outcome != MenuAnswer::Outcome::kChosen) {
      return {outcome, ""};
    }
    const AnswerCheck check = CheckAnswer(line, static_cast<int>(entries.size()));
    if (check.number == 0) {
      (void)WriteAll(out_fd, check.message);
      continue;
    }
    (void)WriteAll(out_fd, "\n");
    return {MenuAnswer::Outcome::kChosen, entries[static_cast<std::size_t>(check.number - 1)]};
  }
}

}  // namespace zelvora::entry
