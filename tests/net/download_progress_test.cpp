/*
 * Checks the progress line of a download in three steps. ProgressLineText is compared as plain
 * text, TerminalProgress is driven with a clock the test moves by hand and read back from a pipe,
 * and DownloadFile is run against a paced local server. There a recording observer notes the calls
 * it gets, and finally a separate probe program runs with its standard error on a pseudo-terminal
 * or on a pipe. The last step shows that the line reaches a terminal and stays out of the log and
 * standard output.
 */
#include "net/download_progress.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "net/download.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace zelvora::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::HttpConnection;
using testing::HttpRequest;
using testing::HttpServer;
using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

constexpr std::uint64_t kMiB = 1 << 20;

TEST(ProgressLineTextTest, ShowsWhatIsKnown) {
  struct Case {
    const char* name;
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::chrono::nanoseconds elapsed;
    const char* line;
  };
  // The rate is the average since the start, and the time left is the rest divided by it: 1 MiB in
  // 2 s is 512 KiB/s, so the other 11 MiB take 22 s. With 1023 MiB left at 256 KiB/s it is 4092 s,
  // shown as 1:08:12. With no time elapsed there is no rate, and so neither figure is shown.
  const Case cases[] = {
      {"core.tar.gz", 0, 1000, seconds(0), "core.tar.gz  0 B / 1000 B"},
      {"core.tar.gz", kMiB, 12 * kMiB, seconds(2),
       "core.tar.gz  1.0 MiB / 12.0 MiB  512.0 KiB/s  0:22 left"},
      {"big.tar.gz", kMiB, 1024 * kMiB, seconds(4),
       "big.tar.gz  1.0 MiB / 1.0 GiB  256.0 KiB/s  1:08:12 left"},
      {"core.tar.gz", 12 * kMiB, 12 * kMiB, seconds(3),
       "core.tar.gz  12.0 MiB / 12.0 MiB  4.0 MiB/s  0:00 left"},
      // Without a length the server announced, neither the total nor the time left.
      {"zelvora.repo", 3000, std::nullopt, milliseconds(1000), "zelvora.repo  2.9 KiB  2.9 KiB/s"},
      {"f", 1023, std::nullopt, seconds(0), "f  1023 B"},
      // Just under a unit rounds up into it, not to "1024.0 KiB".
      {"f", kMiB - 1, std::nullopt, seconds(0), "f  1.0 MiB"},
      // An estimate beyond a hundred hours is left out.
      {"f", 1, 1024 * kMiB, seconds(1000), "f  1 B / 1.0 GiB  0 B/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A width of 0 means no limit, so the line comes back whole.
    EXPECT_EQ(ProgressLineText({c.name, c.received, c.total, c.elapsed}, 0), c.line);
  }
}

TEST(ProgressLineTextTest, StaysNarrowerThanTheTerminal) {
  const ProgressSnapshot snapshot{"zelvora-core-with-a-very-long-name.tar.gz", kMiB, 12 * kMiB,
                                  seconds(2)};
  struct Case {
    std::size_t columns;
    const char* line;
  };
  // The full line has 85 characters, 41 for the name and 44 for the figures, and must stay one
  // short of the width. At 86 columns it just fits. At 85 the name gets 40 characters, 37 of its
  // own and three dots; at 50 it gets 5, which leaves "ze...". The figures are kept whole as long
  // as they fit.
  const Case cases[] = {
      {200,
       "zelvora-core-with-a-very-long-name.tar.gz  1.0 MiB / 12.0 MiB  512.0 KiB/s  0:22 left"},
      {86, "zelvora-core-with-a-very-long-name.tar.gz  1.0 MiB / 12.0 MiB  512.0 KiB/s  0:22 left"},
      {85, "zelvora-core-with-a-very-long-name.ta...  1.0 MiB / 12.0 MiB  512.0 KiB/s  0:22 left"},
      {50, "ze...  1.0 MiB / 12.0 MiB  512.0 KiB/s  0:22 left"},
      // Too narrow even for the figures: the line is cut.
      {20, "zelvora-core-with-a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string line = ProgressLineText(snapshot, c.columns);
    EXPECT_EQ(line, c.line);
    // One column stays free because a character in the last column can make a terminal wrap, and
    // then a carriage return would no longer reach the start of the line.
    EXPECT_LT(line.size(), c.columns);
  }
}

// What a TerminalProgress wrote, read back from a pipe.
class TerminalProgressTest : public ::testing::Test {
 protected:
  // The pipe doesn't block, so that Written can read until it is empty and return; a blocking read
  // would wait for ever while the write end is open.
  void SetUp() override { ASSERT_EQ(::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0); }
  void TearDown() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  // Takes out what it returns, so each call shows what was written since the call before.
  std::string Written() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }
  // The clock reads now_ through the fixture, so time stands still until a test adds to it.
  TerminalProgress Progress() {
    return TerminalProgress(pipe_[1], [this] { return now_; });
  }

  // GoogleTest calls TearDown even when SetUp failed; with -1 here the closes then hit no real
  // descriptor.
  int pipe_[2] = {-1, -1};
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(TerminalProgressTest, RedrawsAtMostFourTimesASecondAndErasesAtTheEnd) {
  TerminalProgress progress = Progress();
  progress.Begin("core.tar.gz", 4000);
  now_ += milliseconds(100);
  progress.Received(1000);
  EXPECT_EQ(Written(), "") << "nothing in the download's first quarter second";
  now_ += milliseconds(150);
  progress.Received(2000);
  // 2000 bytes in 250 ms are 8000 B/s, or 7.8 KiB/s, and the quarter second still needed is
  // rounded up to 0:01. The carriage return goes back to the start of the line, and the final
  // escape clears what a longer earlier drawing left behind.
  EXPECT_EQ(Written(), "\rcore.tar.gz  2.0 KiB / 3.9 KiB  7.8 KiB/s  0:01 left\x1b[K");
  now_ += milliseconds(249);
  progress.Received(3000);
  EXPECT_EQ(Written(), "") << "a quarter second between two drawings";
  now_ += milliseconds(1);
  progress.Received(3500);
  // Drawn at 500 ms, exactly 250 ms after the last drawing. 3500 bytes in half a second give 6.8
  // KiB/s; the bytes since the last drawing alone would give 5.9, so the rate is taken over the
  // whole download.
  EXPECT_EQ(Written(), "\rcore.tar.gz  3.4 KiB / 3.9 KiB  6.8 KiB/s  0:01 left\x1b[K");
  progress.End();
  EXPECT_EQ(Written(), "\r\x1b[K");
  progress.End();
  EXPECT_EQ(Written(), "") << "the line is erased once";
}

TEST_F(TerminalProgressTest, ShortDownloadDrawsAndErasesNothing) {
  TerminalProgress progress = Progress();
  progress.Begin("zelvora.repo", std::nullopt);
  // 200 ms is under the quarter second before the first drawing. End must then write nothing at
  // all, not even the erasing sequence, as it would clear a line that isn't the download's.
  now_ += milliseconds(200);
  progress.Received(500);
  progress.End();
  EXPECT_EQ(Written(), "");
}

// The calls a download made on its observer, one text each.
class RecordingProgress : public DownloadProgress {
 public:
  // Writes into the test's own list, because the observer is handed over as a unique_ptr and can't
  // be asked afterwards. The list must outlive the download.
  explicit RecordingProgress(std::vector<std::string>& events) : events_(events) {}
  void Begin(std::string_view name, std::optional<std::uint64_t> total) override {
    events_.push_back(std::string("begin ") + std::string(name) + " " +
                      (total ? std::to_string(*total) : "-"));
  }
  void Received(std::uint64_t bytes) override {
    events_.push_back("received " + std::to_string(bytes));
  }
  void End() override { events_.push_back("end"); }

 private:
  std::vector<std::string>& events_;
};

// A server that sends head, then body in pieces of `piece` bytes, pausing
// between pieces.
HttpServer Paced(std::string head, std::string body, std::size_t piece, milliseconds pause) {
  // Captures by value, since the handler runs after Paced has returned and its parameters are
  // gone. A failed write ends the handler, as when the client gives up on a body over its cap.
  return HttpServer([=](const HttpRequest&, HttpConnection& c) {
    if (!c.Write(head)) return;
    for (std::size_t at = 0; at < body.size(); at += piece) {
      if (!c.Write(std::string_view(body).substr(at, piece))) return;
      std::this_thread::sleep_for(pause);
    }
  });
}

// Without a length the closing of the connection is the sole mark of the body's end, which is why
// the header says "Connection: close".
std::string Head(std::optional<std::size_t> length) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n" +
         (length ? "Content-Length: " + std::to_string(*length) + "\r\n" : std::string()) + "\r\n";
}

TEST(DownloadProgressTest, ObserverSeesTheBodyArriveAndTheEndOnEveryWayOut) {
  const std::string body(40000, 'c');
  struct Case {
    const char* what;
    std::string head;
    std::string sent;
    std::uint64_t cap;
    bool ok;
    const char* begin;
  };
  // "cut short" announces 40000 bytes and sends 10000. "over the cap" announces no length, so the
  // limit of 20000 can't be checked up front and is met while the body is read.
  const Case cases[] = {
      {"complete", Head(body.size()), body, 1 << 20, true, "begin core.tar.gz 40000"},
      {"without a length", Head(std::nullopt), body, 1 << 20, true, "begin core.tar.gz -"},
      {"cut short", Head(body.size()), body.substr(0, 10000), 1 << 20, false,
       "begin core.tar.gz 40000"},
      {"over the cap", Head(std::nullopt), body, 20000, false, "begin core.tar.gz -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServer server = Paced(c.head, c.sent, 4096, milliseconds(1));
    TempDir dir;
    std::vector<std::string> events;
    DownloadOptions options;
    options.retry.log = [](std::string_view) {};
    options.progress = [&events] { return std::make_unique<RecordingProgress>(events); };
    const Status done =
        DownloadFile(dir.Join("core.tar.gz"), server.Url("/core.tar.gz"), c.cap, options);
    EXPECT_EQ(done.has_value(), c.ok);
    // A body refused at its first read has begun and ended, with nothing received.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), c.begin);
    EXPECT_EQ(events.back(), "end");
    // Exactly one end, on success and on failure alike; an observer left without it would leave
    // its line on the terminal.
    EXPECT_EQ(std::count(events.begin(), events.end(), "end"), 1);
    std::uint64_t last = 0;
    // What lies between the first and the last event must be reports of a growing total. Received
    // gives the bytes so far, not the size of a piece, and 9 is the length of "received ".
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      ASSERT_TRUE(events[i].starts_with("received ")) << events[i];
      const std::uint64_t bytes = std::stoull(events[i].substr(9));
      EXPECT_GT(bytes, last);
      last = bytes;
    }
    if (c.ok) {
      EXPECT_EQ(last, body.size());
    } else if (std::string_view(c.what) == "cut short") {
      // Nothing is claimed for the body over the cap, which may be refused before a report is
      // made.
      EXPECT_GT(last, 0u);
    }
  }
}

TEST(DownloadProgressTest, NoBodyNoObserver) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) {
    c.Write(testing::HttpResponse(404, "Not Found", "missing"));
  });
  TempDir dir;
  int made = 0;
  DownloadOptions options;
  options.retry.log = [](std::string_view) {};
  // Returns no observer but counts the call. A 404 is refused by its status, so the factory must
  // not run at all.
  options.progress = [&made] {
    ++made;
    return std::unique_ptr<DownloadProgress>();
  };
  EXPECT_FALSE(DownloadFile(dir.Join("f"), server.Url("/f"), 1 << 20, options));
  EXPECT_EQ(made, 0);
}

// The installer's download run as a program: standard error on a pseudo-terminal
// (80 columns) or on a pipe, standard output on a pipe.
struct ProbeRun {
  // Also the result of a probe that couldn't be started or was ended by a signal, so a check for 0
  // fails on those too.
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the probe with fork and exec, reads both its streams until they end and then takes its
// exit status. The reading has to come before waitpid: a probe that fills a pipe nobody reads
// would block and never exit.
ProbeRun RunProbe(const std::string& log_dir, const std::string& url, const std::string& file,
                  bool terminal) {
  int err_read = -1;
  int err_write = -1;
  if (terminal) {
    // The test keeps the master side and the probe writes to the slave. O_NOCTTY keeps the
    // terminal from becoming the test process's controlling terminal.
    err_read = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err_read < 0 || ::grantpt(err_read) != 0 || ::unlockpt(err_read) != 0) return {};
    err_write = ::open(::ptsname(err_read), O_RDWR | O_NOCTTY | O_CLOEXEC);
    winsize size{};
    // The size must be set before the probe starts, since a new pseudo-terminal reports 0 columns.
    // At 80 the whole line fits, as the test's pattern needs.
    size.ws_row = 24;
    size.ws_col = 80;
    ::ioctl(err_write, TIOCSWINSZ, &size);
  } else {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return {};
    err_read = p[0];
    err_write = p[1];
  }
  int out[2];
  if (err_write < 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  // dup2 makes copies without the close-on-exec flag, so the probe keeps them as 1 and 2 while the
  // originals close at exec. The child leaves through _exit, so none of the test program's exit
  // handlers run twice; 126 means a failed redirection and 127 a failed exec.
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err_write, 2) < 0) {
      ::_exit(126);
    }
    // No proxy from the test's environment between the probe and the loopback server.
    char* const env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execle(ZELVORA_DOWNLOAD_PROBE, "download_probe", log_dir.c_str(), url.c_str(), file.c_str(),
             nullptr, env);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err_write);
  // The parent's own write ends are closed by now. If one stayed open, the loop below would never
  // see that stream end.
  ProbeRun run;
  // Both read until their end: a pseudo-terminal's reports EIO once the program is gone.
  int fds[2] = {out[0], err_read};
  while (fds[0] >= 0 || fds[1] >= 0) {
    // poll skips a negative descriptor, so a finished stream drops out while the other goes on.
    // revents starts at 0, so after an interrupted poll neither stream is read and the loop simply
    // polls again.
    pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Acts on a hang-up or an error too, not just on POLLIN: the read then tells remaining data
      // from the end.
      if (fds[i] < 0 || polled[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Standard output without the log lines' times, which differ between runs.
std::string WithoutTimes(const std::string& out) {
  return std::regex_replace(out, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\])"), "[time]");
}

TEST(DownloadProgressTest, LineOnATerminalOnlyNeverInTheLogOrOnStandardOutput) {
  // 64 KiB over about 1.6 seconds: long enough for several drawings.
  const std::string body(64 << 10, 'z');
  HttpServer server = Paced(Head(body.size()), body, 4096, milliseconds(100));
  TempDir dir;
  const std::string url = server.Url("/zelvora-core.tar.gz");
  const std::string file = dir.Join("zelvora-core.tar.gz");

  const ProbeRun on_terminal = RunProbe(dir.path(), url, file, true);
  ASSERT_EQ(on_terminal.status, 0) << on_terminal.out;
  EXPECT_EQ(ReadFile(file), body);
  // Only drawings of the line, each replacing the last, and the erasing at the end.
  EXPECT_TRUE(std::regex_match(
      on_terminal.err,
      std::regex("(\rzelvora-core\\.tar\\.gz  [0-9.]+ KiB / 64\\.0 KiB  [^\r\n]+ left\x1b\\[K)+"
                 "\r\x1b\\[K")))
      << ::testing::PrintToString(on_terminal.err);

  const ProbeRun piped = RunProbe(dir.path(), url, file, false);
  ASSERT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(piped.err, "") << "standard error is not a terminal: no line at all";

  for (const ProbeRun* run : {&on_terminal, &piped}) {
    // The space before the newline belongs to the terminal line's format. The message is longer
    // than 44 characters, so no other fill comes between.
    EXPECT_THAT(run->out, ::testing::EndsWith("[DEBUG] GET " + url + " \ndownloaded\n"));
  }
  EXPECT_EQ(WithoutTimes(on_terminal.out), WithoutTimes(piped.out))
      << "standard output is the same with and without a terminal";
  // Both runs used the same directory and the log is appended to, so this one file speaks for the
  // run on a terminal as well as for the piped one.
  const std::string log = ReadFile(dir.Join("installer.log"));
  EXPECT_THAT(log, ::testing::HasSubstr("[DEBUG] GET"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("KiB")));
  EXPECT_EQ(log.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace zelvora::net
