// The numbered menu from which the operator picks an installation profile.
#pragma once

#include <string>
#include <vector>

namespace zelvora::entry {

struct MenuAnswer {
  enum class Outcome {
    kChosen,       // text holds the chosen entry
    kEndOfInput,   // the input ended (or failed) before a whole answer line arrived
    kInterrupted,  // the operator interrupted the dialogue
  };
  Outcome outcome;
  std::string text;
};

// Writes the question and the numbered entries to out_fd, then prompts until a
// line read from in_fd names an entry by its number. Bad answers are explained
// and the prompt repeats; there is no default. Input that ends without a line
// feed is no answer. SIGINT, SIGTERM and SIGHUP end the dialogue as an
// interruption instead of ending the process; their handling is put back after.
MenuAnswer ShowMenu(const std::vector<std::string>& entries, int in_fd = 0, int out_fd = 1);

// The judgement on one answer line (its line feed removed) to a menu of
// `count` entries: the 1-based entry number, or the message to show before
// the prompt repeats.
struct AnswerCheck {
  int number = 0;       // 0 when the answer was refused
  std::string message;  // empty when the answer was taken
};
AnswerCheck CheckAnswer(const std::string& answer, int count);

}  // namespace zelvora::entry
