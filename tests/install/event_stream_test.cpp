// The event stream's writer against real pipes and sockets: a reader that is
// gone, goes away or never reads costs the installation nothing (no signal, no
// wait, one log line), and the caller's own open file description is left as
// it was.
#include "install/event_stream.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/unique_fd.h"
#include "logger/logger.h"
#include "support/closed_fd.h"
#include "support/temp_dir.h"

namespace zelvora::install {
namespace {

using ::testing::HasSubstr;

// This must stay a part of the line the writer logs when it stops, because StopLines finds the
// line by these words.
constexpr std::string_view kStopped = "No more installation events are written";

struct Pipe {
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow.
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
  }
  // The read end is made non-blocking so that the loop ends once the pipe is empty, even though
  // the write end is still open. The two ends have separate open file descriptions, so this does
  // not disturb the tests' checks of the write end's flags.
  std::string ReadAvailable() const {
    const int flags = ::fcntl(read_end.get(), F_GETFL);
    ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

// The count covers the whole log, including lines from earlier tests, so callers compare it with a
// count taken beforehand.
std::size_t StopLines() {
  const std::string log = testing::ReadFile(logger::Get().log.FilePath());
  std::size_t count = 0;
  for (std::size_t at = log.find(kStopped); at != std::string::npos;
       at = log.find(kStopped, at + 1)) {
    ++count;
  }
  return count;
}

TEST(EventStreamTest, DescriptorsThatCannotTakeEventsAreRefused) {
  testing::TempDir dir;
  const std::string path = dir.WriteFile("read-only", "");
  const UniqueFd read_only(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct Case {
    const char* name;
    int fd;
    const char* message;
  };
  // The number is picked after the file above is opened, since a later open could be given that
  // same number and make it valid.
  const int closed = testing::ClosedDescriptorNumber();
  const Case cases[] = {
      {"closed", closed, "is not open for writing"},
      {"negative", -3, "descriptor -3 is not open for writing"},
      {"read only", read_only.get(), "is not open for writing"},
      {"standard output", 1, "descriptor 1 is one of the standard streams"},
      {"standard error", 2, "descriptor 2 is one of the standard streams"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = EventStream::Open(c.fd);
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message(), HasSubstr(c.message));
  }
}

TEST(EventStreamTest, LinesReachThePipeAndTheCallersDescriptionStaysBlocking) {
  Pipe pipe;
  auto stream = EventStream::Open(pipe.write_end.get());
  ASSERT_TRUE(stream) << stream.error().message();
  stream->WriteLine(R"({"event":"one"})");
  // The second argument marks a progress line, which may be dropped when the pipe is full; with
  // room to spare it is written like the other.
  stream->WriteLine(R"({"event":"two"})", true);
  EXPECT_EQ(pipe.ReadAvailable(), "{\"event\":\"one\"}\n{\"event\":\"two\"}\n");
  EXPECT_FALSE(stream->Ended());
  // O_NONBLOCK belongs to the open file description, so setting it through a duplicate of the
  // descriptor would show here as well.
  EXPECT_EQ(::fcntl(pipe.write_end.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(::fcntl(pipe.write_end.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC)
      << "no host program inherits the reader's pipe";
}

TEST(EventStreamTest, ReaderGoneBeforeTheFirstLineEndsTheStreamWithOneLogLine) {
  Pipe pipe;
  // Assigning an empty UniqueFd closes the read end. Open still succeeds after that, and the loss
  // is noticed when a line is written.
  pipe.read_end = UniqueFd();
  const std::size_t before = StopLines();
  auto stream = EventStream::Open(pipe.write_end.get());
  ASSERT_TRUE(stream) << stream.error().message();
  // The first write ends the stream, and the other two must add no further log line.
  for (int i = 0; i < 3; ++i) stream->WriteLine("{}");
  EXPECT_TRUE(stream->Ended());
  EXPECT_EQ(StopLines(), before + 1);
}

TEST(EventStreamTest, ReaderGoneAfterOneLineRaisesNoSignalAndEndsTheStream) {
  Pipe pipe;
  auto stream = EventStream::Open(pipe.write_end.get());
  ASSERT_TRUE(stream);
  const std::size_t before = StopLines();
  stream->WriteLine("{\"n\":1}");
  EXPECT_EQ(pipe.ReadAvailable(), "{\"n\":1}\n");
  pipe.read_end = UniqueFd();
  // SIGPIPE's default action would end this test program here.
  stream->WriteLine("{\"n\":2}");
  stream->WriteLine("{\"n\":3}");
  EXPECT_TRUE(stream->Ended());
  EXPECT_EQ(StopLines(), before + 1);
}

TEST(EventStreamTest, ReaderThatNeverReadsNeverHoldsTheWriterUp) {
  Pipe pipe;
  auto stream = EventStream::Open(pipe.write_end.get());
  ASSERT_TRUE(stream);
  const std::string line(1000, 'x');
  // A blocking write would hang here once the pipe is full.
  int written = 0;
  // The upper bound turns a stream that never ends into a failed check instead of an endless loop.
  while (!stream->Ended() && written < 100000) {
    stream->WriteLine(line, true);
    ++written;
    // A full pipe drops progress lines without ending the stream, so an ordinary line is needed
    // now and then. By the first one, 100 lines of 1001 bytes have been offered, more than the
    // 65536 bytes a Linux pipe holds by default.
    if (written % 100 == 0) stream->WriteLine(line);
  }
  EXPECT_TRUE(stream->Ended()) << "the first line the full pipe could not take ends it";
  // Only whole lines reached the reader, but perhaps the cut last one.
  const std::string text = pipe.ReadAvailable();
  EXPECT_GT(text.size(), 0u);
}

TEST(EventStreamTest, ProgressLinesAreLeftOutWhileThePipeIsFull) {
  Pipe pipe;
  auto stream = EventStream::Open(pipe.write_end.get());
  ASSERT_TRUE(stream);
  // Together with the line end this is 4096 bytes, Linux's PIPE_BUF, so each write goes in whole
  // or not at all and no cut line is left behind.
  const std::string line(4095, 'x');  // with its line end, one atomic pipe write
  // About 4 MB is offered, far beyond the default capacity of a pipe, so most of these lines meet
  // a full one.
  for (int i = 0; i < 1000 && !stream->Ended(); ++i) stream->WriteLine(line, true);
  EXPECT_FALSE(stream->Ended()) << "a full pipe only drops progress";
  (void)pipe.ReadAvailable();
  stream->WriteLine("{\"event\":\"after\"}");
  EXPECT_FALSE(stream->Ended());
  // The new line arrives alone, which shows that dropped progress is not kept and sent later.
  EXPECT_EQ(pipe.ReadAvailable(), "{\"event\":\"after\"}\n");
}

TEST(EventStreamTest, SocketWhosePeerHasGoneRaisesNoSignal) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd ours(fds[0]);
  UniqueFd theirs(fds[1]);
  auto stream = EventStream::Open(ours.get());
  ASSERT_TRUE(stream);
  stream->WriteLine("{}");
  char buffer[8];
  // The three bytes are the two braces and the line end that WriteLine adds.
  EXPECT_EQ(::read(theirs.get(), buffer, sizeof buffer), 3);
  theirs = UniqueFd();
  stream->WriteLine("{}");
  stream->WriteLine("{}");
  EXPECT_TRUE(stream->Ended());
  EXPECT_EQ(::fcntl(ours.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(EventStreamTest, RegularFileKeepsTheCallersAppendMode) {
  testing::TempDir dir;
  const std::string path = dir.WriteFile("events", "earlier\n");
  {
    // Without append mode the write would start at offset 0 and leave "{}" and "lier" as the two
    // lines. The enclosing block closes the stream and the file before the content is read back.
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    auto stream = EventStream::Open(file.get());
    ASSERT_TRUE(stream);
    stream->WriteLine("{}");
  }
  EXPECT_EQ(testing::ReadFile(path), "earlier\n{}\n");
}

}  // namespace
}  // namespace zelvora::install
