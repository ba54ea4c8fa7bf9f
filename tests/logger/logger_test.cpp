/*
 * Checks the text of log lines first and then a LevelLogger at work. The formatting tests pass
 * fixed times to FileLine and TerminalLine and compare whole strings, so one changed space or
 * escape fails them. The logger tests take their options from a Fixture, whose two ordinary files
 * play the terminal and the error stream, and read the results back by path. The time zone and the
 * umask belong to the whole process, so a test that changes them has to put them back.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/gotext.h"
#include "support/temp_dir.h"

namespace zelvora::logger {
namespace {

using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

// 2026-12-15 04:05:06 UTC.
const std::chrono::system_clock::time_point kTime{std::chrono::seconds(1797307506)};

// Pins the process to UTC so that expected times don't depend on the machine. The old TZ is kept
// as an optional because an unset TZ and an empty one are different settings, and TearDown must
// bring back the right one.
class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // The C library takes up a changed TZ at tzset; without the call a conversion may go on using
    // the zone read earlier.
    tzset();
  }
  // Runs after a failed test too, so the zones set inside LocalOffset don't leak into later tests.
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

using FileLineTest = UtcZone;

TEST_F(FileLineTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    Level level;
    std::string_view message, want;
  };
  // A path or a word with @ - . _ ^ + goes out bare, while spaces and control characters bring
  // quotes. Inside the quotes a newline becomes \n and the byte 1 becomes \x01, but the two UTF-8
  // bytes of the accented letter stay as they are. An empty message leaves out the whole msg
  // field, not just its value.
  const Case cases[] = {
      {Level::kInfo, "Running general system pre-checks",
       "time=\"2026-12-15T04:05:06Z\" level=info msg=\"Running general system pre-checks\"\n"},
      {Level::kInfo, "/usr/local/zelvora/data/",
       "time=\"2026-12-15T04:05:06Z\" level=info msg=/usr/local/zelvora/data/\n"},
      {Level::kError, "a@b-c.d_e^f+g",
       "time=\"2026-12-15T04:05:06Z\" level=error msg=a@b-c.d_e^f+g\n"},
      {Level::kFatal, "line1\nline2\t\"q\" \\",
       "time=\"2026-12-15T04:05:06Z\" level=fatal msg=\"line1\\nline2\\t\\\"q\\\" \\\\\"\n"},
      {Level::kWarning, "caf\xc3\xa9\r\x01",
       "time=\"2026-12-15T04:05:06Z\" level=warning msg=\"caf\xc3\xa9\\r\\x01\"\n"},
      {Level::kInfo, "", "time=\"2026-12-15T04:05:06Z\" level=info\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FileLine(c.level, kTime, c.message), c.want);
  }
}

// One instant in two zones: 04:05:06 UTC is 09:35:06 at +05:30 and 23:05:06 of the day before at
// -05:00. This covers a half-hour offset, both signs and a change of date, and shows that FileLine
// follows a zone changed while the process runs.
TEST_F(FileLineTest, LocalOffset) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  EXPECT_EQ(FileLine(Level::kInfo, kTime, "x"),
            "time=\"2026-12-15T09:35:06+05:30\" level=info msg=x\n");
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(FileLine(Level::kInfo, kTime, "x"),
            "time=\"2026-12-14T23:05:06-05:00\" level=info msg=x\n");
}

TEST(TerminalLineTest, ColourLevelAndPadding) {
  // The message is filled with spaces to 44 characters, then one more space and the newline
  // follow. "abcd" therefore gets 40 spaces, and a message of 50 characters gets none and isn't
  // cut.
  const std::string pad40(40, ' ');
  EXPECT_EQ(TerminalLine(Level::kInfo, "2026-12-15 04:05:06", "abcd"),
            "\x1b[36mINFO\x1b[0m[2026-12-15 04:05:06] abcd" + pad40 + " \n");
  const std::string long_message(50, 'x');
  EXPECT_EQ(TerminalLine(Level::kFatal, "T", long_message),
            "\x1b[31mFATA\x1b[0m[T] " + long_message + " \n");
  // The message's own final newline is dropped before the width is taken: 44 letters and a newline
  // print as 44 letters without fill.
  EXPECT_EQ(TerminalLine(Level::kError, "T", std::string(44, 'e') + "\n"),
            "\x1b[31mERRO\x1b[0m[T] " + std::string(44, 'e') + " \n");
  // A newline inside the message stays and counts as one character, so three characters leave 41
  // spaces.
  EXPECT_EQ(TerminalLine(Level::kWarning, "T", "a\nb"),
            "\x1b[33mWARN\x1b[0m[T] a\nb" + std::string(41, ' ') + " \n");
  EXPECT_EQ(TerminalLine(Level::kDebug, "T", ""),
            "\x1b[37mDEBU\x1b[0m[T] " + std::string(44, ' ') + " \n");
  // Width is counted in characters, not bytes: this letter has two bytes but counts once, so 43
  // spaces follow, not 42.
  EXPECT_EQ(TerminalLine(Level::kTrace, "T", "\xc3\xa9"),
            "\x1b[37mTRAC\x1b[0m[T] \xc3\xa9" + std::string(43, ' ') + " \n");
}

// A logger writing into a temporary directory, its terminal lines into a file.
struct Fixture {
  // Members are initialised in the order they are declared, so tmp has to come first: the paths
  // are built from it and the descriptors are opened from the paths.
  TempDir tmp;
  // The trailing slash matters, since the tests append "installer.log" directly. The directory
  // itself isn't made here; that is left to SetUp.
  std::string dir = tmp.Join("log/");
  std::string out_path = tmp.Join("stdout");
  std::string err_path = tmp.Join("stderr");
  int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ~Fixture() {
    ::close(out_fd);
    ::close(err_fd);
  }
  // The options hold plain descriptor numbers that the Fixture closes, so a logger made from them
  // must not write once the Fixture is gone.
  Options MakeOptions() const {
    Options o;
    o.directory = dir;
    o.out_fd = out_fd;
    o.err_fd = err_fd;
    return o;
  }
};

TEST(LevelLoggerTest, SetUpCreatesDirectoryAndPrivateFileAndAppends) {
  Fixture f;
  // With a zero umask the modes on disk are the ones asked for. The common 022 would turn a
  // directory made with 0777 into 0755 and hide the difference.
  const mode_t old_mask = ::umask(0);
  {
    LevelLogger log(f.MakeOptions());
    ASSERT_TRUE(log.SetUp());
    log.Info("first");
    log.Debug("dropped");
    log.Warn("terminal only");
  }
  struct stat st {};
  ASSERT_EQ(::stat(f.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  const std::string file = f.dir + "installer.log";
  // Opening up the mode between the two loggers shows that the second one brings an existing file
  // back to 0600, and doesn't rely on the mode given at creation.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  {
    LevelLogger log(f.MakeOptions());
    ASSERT_TRUE(log.SetUp());
    log.Error("second");
  }
  ::umask(old_mask);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string content = ReadFile(file);
  EXPECT_NE(content.find("level=info msg=first\n"), std::string::npos) << content;
  EXPECT_NE(content.find("level=error msg=second\n"), std::string::npos) << content;
  // The first logger's line is still there and comes first, so the second set-up appended and
  // didn't truncate.
  EXPECT_LT(content.find("msg=first"), content.find("msg=second"));
  EXPECT_EQ(content.find("dropped"), std::string::npos);
  // A warning passes the default threshold and reaches the terminal, yet stays out of the file;
  // the file takes fewer levels than the terminal does.
  EXPECT_EQ(content.find("terminal only"), std::string::npos);
  const std::string terminal = ReadFile(f.out_path);
  EXPECT_NE(terminal.find("\x1b[33mWARN\x1b[0m["), std::string::npos);
  EXPECT_NE(terminal.find("] terminal only"), std::string::npos);
  EXPECT_EQ(ReadFile(f.err_path), "");
}

TEST(LevelLoggerTest, ThresholdIsReadAndReplaced) {
  Fixture f;
  LevelLogger log(f.MakeOptions());
  ASSERT_TRUE(log.SetUp());
  EXPECT_EQ(log.GetLevel(), Level::kInfo);
  log.SetLevel(Level::kWarning);
  log.Info("hidden");
  log.SetLevel(Level::kInfo);
  log.Info("shown");
  // Read while the logger is still alive, so a line has to be in the file by the time Info
  // returns, with no buffer left for the destructor to flush.
  const std::string content = ReadFile(f.dir + "installer.log");
  EXPECT_EQ(content.find("hidden"), std::string::npos);
  EXPECT_NE(content.find("shown"), std::string::npos);
}

TEST(LevelLoggerTest, FatalWritesBothAndReturns) {
  Fixture f;
  {
    LevelLogger log(f.MakeOptions());
    ASSERT_TRUE(log.SetUp());
    // Fatal names a level here and doesn't end the process; the checks after the block are reached
    // because it returns.
    log.Fatal("Failed to configure DHCPD: boom");
  }
  EXPECT_NE(
      ReadFile(f.dir + "installer.log").find("level=fatal msg=\"Failed to configure DHCPD: boom\""),
      std::string::npos);
  EXPECT_NE(ReadFile(f.out_path).find("\x1b[31mFATA\x1b[0m["), std::string::npos);
}

// Once the terminal is gone (a write to it failed with EPIPE here), the file
// says so once and goes on alone. In a child process: the mark stays.
TEST(LevelLoggerDeathTest, TerminalGoneIsSaidOnceAndTheFileGoesOn) {
  // The pipe's read end is closed before the logger starts, so the first terminal write already
  // fails. Such a write also raises SIGPIPE, which by default ends a process, so exit code 0 shows
  // that the child lived through it. Codes 10 and 11 tell a failed pipe from a failed set-up.
  Fixture f;
  EXPECT_EXIT(
      {
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(10);
        ::close(fds[0]);
        Options options = f.MakeOptions();
        options.out_fd = fds[1];
        LevelLogger log(options);
        if (!log.SetUp()) std::_Exit(11);
        log.Info("before");
        log.Info("after");
        log.Error("later");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string content = ReadFile(f.dir + "installer.log");
  const std::string note = "level=info msg=\"" + std::string(kTerminalGoneMessage) + "\"\n";
  // The line right after "before" must be a new record: the note is written as part of handling
  // the failed terminal write, before "after" is logged.
  EXPECT_NE(content.find("msg=before\n" + std::string("time=")), std::string::npos) << content;
  EXPECT_LT(content.find("msg=before"), content.find(note)) << content;
  EXPECT_LT(content.find(note), content.find("msg=after")) << content;
  EXPECT_NE(content.find("msg=later"), std::string::npos) << content;
  // The first and the last place of the note are the same, so it occurs once although two more
  // messages followed.
  EXPECT_EQ(content.find(note), content.rfind(note)) << "said once";
  EXPECT_EQ(ReadFile(f.err_path), "") << "the terminal's troubles are no complaint";
}

TEST(LevelLoggerTest, SetUpFailuresArePlainFatalLinesOnStandardError) {
  struct Case {
    std::string_view name;
    std::function<std::string(const TempDir&)> arrange;  // returns the log directory
    std::string_view want;
  };
  // DIR stands for the log directory, which is known only once the case is arranged. The second
  // case puts a directory where the log file belongs, so opening it for writing fails whatever
  // rights the user has.
  const Case cases[] = {
      {"directory cannot be created: only the last level is made",
       [](const TempDir& t) { return t.Join("missing/zelvora/"); },
       "level=fatal msg=\"can't create log directory \\\"DIR\\\": mkdir DIR: no such file or "
       "directory\"\n"},
      {"file cannot be opened",
       [](const TempDir& t) {
         ::mkdir(t.Join("d").c_str(), 0755);
         ::mkdir(t.Join("d/installer.log").c_str(), 0755);
         return t.Join("d/");
       },
       "level=fatal msg=\"error opening file \\\"DIRinstaller.log\\\": open DIRinstaller.log: is a "
       "directory\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string dir = c.arrange(f.tmp);
    Options o = f.MakeOptions();
    o.directory = dir;
    LevelLogger log(o);
    const Status set_up = log.SetUp();
    std::string want(c.want);
    // Puts the real directory in place of DIR until none is left. This ends because the temporary
    // path doesn't itself contain "DIR".
    for (std::size_t at; (at = want.find("DIR")) != std::string::npos;) want.replace(at, 3, dir);
    const std::string err = ReadFile(f.err_path);
    EXPECT_TRUE(err.starts_with("time=\"")) << err;
    EXPECT_TRUE(err.ends_with(want)) << err;
    // The error is the fatal line's message, for the caller that ends the run.
    ASSERT_FALSE(set_up);
    // The returned error and the logged line must not drift apart: the error's message, quoted as
    // in a log line, has to equal the wanted text from "msg=" on.
    EXPECT_EQ("msg=" + gotext::Quote(set_up.error().message()) + "\n",
              want.substr(want.find("msg=")));
    // A logger whose set-up failed goes on writing to the error stream only.
    log.Info("after");
    EXPECT_TRUE(ReadFile(f.err_path).ends_with(" level=info msg=after\n"));
    EXPECT_EQ(ReadFile(f.out_path), "");
  }
}

TEST(LevelLoggerTest, LaterOpenFailureIsReportedAndTerminalLineStillWritten) {
  Fixture f;
  LevelLogger log(f.MakeOptions());
  ASSERT_TRUE(log.SetUp());
  const std::string file = f.dir + "installer.log";
  // A directory in the file's place matters only if the logger opens the path again for the next
  // message. Had it kept the descriptor from SetUp, the write would go to the unlinked file and no
  // error would appear.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::mkdir(file.c_str(), 0755), 0);
  log.Info("still shown");
  const std::string err = ReadFile(f.err_path);
  EXPECT_NE(err.find(" failed to open logfile: " + file + " open " + file + ": is a directory\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Failed to fire hook: open " + file + ": is a directory\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(f.out_path).find("still shown"), std::string::npos);
}

}  // namespace
}  // namespace zelvora::logger
