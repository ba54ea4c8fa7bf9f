/*
 * Checks the menu by which an operator chooses the installation type. RunMenu gives ShowMenu its
 * whole input from a file and returns the answer with everything that was written, so the tests
 * compare complete dialogues; CheckAnswer is also tried on its own. A refused answer is followed
 * by a message and a new prompt until a valid one comes or the input ends. The last two tests call
 * ShowMenu directly, with a closed descriptor and with a signal arriving while it waits.
 */
#include "entry/menu.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace zelvora::entry {
namespace {

using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

const std::vector<std::string> kEntries = {"KVM virtualization node", "Management node", "Quit"};

// Must list kEntries in their order, numbered from 1; the expected outputs begin with it.
constexpr char kMenu[] =
    "Please select desired installation type\n"
    "\n"
    "1. KVM virtualization node\n"
    "2. Management node\n"
    "3. Quit\n"
    "\n";
constexpr char kPrompt[] = "Enter a number: ";
constexpr char kEmpty[] = "Input must not be empty. Answer by a number.\n\n";

struct Dialogue {
  MenuAnswer answer;
  std::string output;
};

// Runs the menu on `input` given all at once through a file, its output
// collected in another file (answers of any size fit).
Dialogue RunMenu(const std::string& input, const std::vector<std::string>& entries = kEntries) {
  TempDir dir;
  const std::string in_path = dir.WriteFile("in", input);
  const std::string out_path = dir.Join("out");
  const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  // ShowMenu returns only when the dialogue is over, so the output file is complete when it is
  // read below.
  Dialogue d{ShowMenu(entries, in, out), ""};
  ::close(in);
  ::close(out);
  d.output = ReadFile(out_path);
  return d;
}

std::string Invalid(const std::string& quoted) {
  return quoted + " is not a valid input. Answer by a number.\n\n";
}
// The range is fixed at 3, the number of kEntries; a menu of another length needs its own text.
std::string OutOfRange(const std::string& quoted) {
  return quoted + " is not a valid choice. Choose a number from 1 to 3.\n\n";
}

TEST(MenuTest, AnswersAndMessages) {
  struct Case {
    std::string answer;   // one line, its line feed added by the test
    std::string message;  // empty: the answer is taken
    std::string chosen;
  };
  // Too long for any integer type, yet it must be reported as out of range and not as malformed.
  const std::string huge(100000, '9');
  // An answer is an optional sign and ASCII digits. Anything else is an invalid input, and a
  // number outside 1 to 3 an invalid choice. The large values catch wrapping: 4294967297 is 2^32 +
  // 1 and 18446744073709551617 is 2^64 + 1, so both would turn into 1, a valid choice, if cut to
  // 32 or 64 bits. Leading zeros do not count as size, so 28 digits ending in 2 still choose entry
  // 2.
  const Case cases[] = {
      {"1", "", "KVM virtualization node"},
      {"2", "", "Management node"},
      {"3", "", "Quit"},
      {"+1", "", "KVM virtualization node"},
      {"01", "", "KVM virtualization node"},
      {"+0000000000000000000000000002", "", "Management node"},
      {"", kEmpty, ""},
      {" 1", Invalid("\" 1\""), ""},
      {"1 ", Invalid("\"1 \""), ""},
      {"\t", Invalid("\"\\t\""), ""},
      {"1\r", Invalid("\"1\\r\""), ""},
      {"\r", Invalid("\"\\r\""), ""},
      {"one", Invalid("\"one\""), ""},
      {"1.0", Invalid("\"1.0\""), ""},
      {"0x1", Invalid("\"0x1\""), ""},
      {"1e0", Invalid("\"1e0\""), ""},
      {"+", Invalid("\"+\""), ""},
      {"-", Invalid("\"-\""), ""},
      {"+-1", Invalid("\"+-1\""), ""},
      {"--1", Invalid("\"--1\""), ""},
      {"1_0", Invalid("\"1_0\""), ""},
      {"\xd9\xa1", Invalid("\"\xd9\xa1\""), ""},  // ARABIC-INDIC DIGIT ONE
      {"１", Invalid("\"１\""), ""},              // FULLWIDTH DIGIT ONE
      {"é", Invalid("\"é\""), ""},
      {"\xff\xfe", Invalid("\"\\xff\\xfe\""), ""},
      {std::string("1\0", 2), Invalid("\"1\\x00\""), ""},
      {"\x1b[A", Invalid("\"\\x1b[A\""), ""},
      {"0", OutOfRange("\"0\""), ""},
      {"4", OutOfRange("\"4\""), ""},
      {"-1", OutOfRange("\"-1\""), ""},
      {"-0", OutOfRange("\"-0\""), ""},
      {"+0", OutOfRange("\"+0\""), ""},
      {"000", OutOfRange("\"000\""), ""},
      {"2147483648", OutOfRange("\"2147483648\""), ""},
      {"4294967297", OutOfRange("\"4294967297\""), ""},
      {"18446744073709551617", OutOfRange("\"18446744073709551617\""), ""},
      {"-18446744073709551617", OutOfRange("\"-18446744073709551617\""), ""},
      {"00000000000000000000000000004", OutOfRange("\"00000000000000000000000000004\""), ""},
      {huge, OutOfRange("\"" + huge + "\""), ""},
  };
  for (const Case& c : cases) {
    // Shortened, or the 100000 digits of `huge` would fill a failure's message.
    SCOPED_TRACE(c.answer.substr(0, 40));
    const AnswerCheck check = CheckAnswer(c.answer, 3);
    EXPECT_EQ(check.message, c.message);
    // The same answer in the dialogue: a refused one is explained and the
    // prompt repeats, here answered by "3".
    const Dialogue d = RunMenu(c.answer + "\n3\n");
    ASSERT_EQ(d.answer.outcome, MenuAnswer::Outcome::kChosen);
    if (c.message.empty()) {
      EXPECT_EQ(d.answer.text, c.chosen);
      // The final line feed is written by the menu once an answer is taken; the "3" left in the
      // input is not read as another answer.
      EXPECT_EQ(d.output, std::string(kMenu) + kPrompt + "\n");
    } else {
      EXPECT_EQ(d.answer.text, "Quit");
      EXPECT_EQ(d.output, std::string(kMenu) + kPrompt + c.message + kPrompt + "\n");
    }
  }
}

TEST(MenuTest, WholeDialogue) {
  // An empty line, a malformed answer and a number out of range are refused in turn, then "2" is
  // taken. The "1" after it must not change the choice.
  const Dialogue d = RunMenu("\n 1\n0\n2\n1\n");
  EXPECT_EQ(d.answer.outcome, MenuAnswer::Outcome::kChosen);
  EXPECT_EQ(d.answer.text, "Management node");
  EXPECT_EQ(d.output, std::string(kMenu) + kPrompt + kEmpty + kPrompt + Invalid("\" 1\"") +
                          kPrompt + OutOfRange("\"0\"") + kPrompt + "\n");
}

TEST(MenuTest, RangeFollowsTheNumberOfEntries) {
  // The same "3" that chooses "Quit" among three entries is out of range with two.
  const Dialogue d = RunMenu("3\n2\n", {"Management node", "Quit"});
  EXPECT_EQ(d.answer.text, "Quit");
  EXPECT_EQ(d.output, "Please select desired installation type\n\n1. Management node\n2. Quit\n\n" +
                          std::string(kPrompt) +
                          "\"3\" is not a valid choice. Choose a number from 1 to 2.\n\n" +
                          kPrompt + "\n");
}

TEST(MenuTest, InputEndingWithoutAnAnswerIsNoChoice) {
  struct Case {
    std::string input;
    std::string output_after_menu;
  };
  // The carriage return in the last row does not end a line, so it gets no message of its own.
  // After the final prompt no line feed follows, unlike after a taken answer.
  const Case cases[] = {
      {"", kPrompt},
      {"1", kPrompt},  // an answer line counts only once it ends
      {"\n", std::string(kPrompt) + kEmpty + kPrompt},
      {"x\n\r", std::string(kPrompt) + Invalid("\"x\"") + kPrompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    const Dialogue d = RunMenu(c.input);
    EXPECT_EQ(d.answer.outcome, MenuAnswer::Outcome::kEndOfInput);
    EXPECT_EQ(d.output, kMenu + c.output_after_menu);
  }
}

TEST(MenuTest, ClosedInputIsNoChoice) {
  TempDir dir;
  const std::string out_path = dir.Join("out");
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // Duplicating and closing at once gives a number that was valid a moment ago and is no longer
  // open, so reading from it fails. The menu must report that as the end of the input.
  const int closed = ::dup(out);
  ::close(closed);
  EXPECT_EQ(ShowMenu(kEntries, closed, out).outcome, MenuAnswer::Outcome::kEndOfInput);
  ::close(out);
}

TEST(MenuTest, InterruptEndsTheDialogueAndRestoresSignalHandling) {
  int fds[2];
  // Nothing is written to the pipe and its write end stays open, so a read waits for the signal
  // and does not meet the end of the input.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  TempDir dir;
  const int out = ::open(dir.Join("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  // The signal is sent to this thread, the one waiting in ShowMenu; sent to the process, it could
  // be delivered to the other thread.
  const pthread_t menu_thread = ::pthread_self();
  std::thread interrupter([menu_thread] {
    // Gives ShowMenu time to set up its handling of SIGINT. A signal that came earlier would meet
    // the handling from before the call, which by default ends the whole test process.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::pthread_kill(menu_thread, SIGINT);
  });
  const MenuAnswer answer = ShowMenu(kEntries, fds[0], out);
  interrupter.join();
  EXPECT_EQ(answer.outcome, MenuAnswer::Outcome::kInterrupted);
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  // The handler from before the call must be back, or a later Ctrl-C would still go to the menu's
  // handler.
  EXPECT_EQ(now.sa_handler, before.sa_handler);
  // With a null set, pthread_sigmask changes nothing and only reports the current mask, in which
  // SIGINT must not be left blocked.
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGINT), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  ::close(out);
}

}  // namespace
}  // namespace zelvora::entry
