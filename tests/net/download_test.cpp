/*
 * Runs DownloadFile and FetchText against local servers and checks the file, the exact error text,
 * the waits and the log lines. Most tests take their options from a Recorder, which notes waits
 * and lines instead of sleeping and logging and supplies its own environment, so a backoff of over
 * a minute costs no time. A failure before the body is reported as "failed to get" and may be
 * retried, while one in the body is reported as "failed to copy" and ends the download. Some tests
 * change process-wide state, such as a stop request or an environment variable, and must undo it.
 */
#include "net/download.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/gotext.h"
#include "base/stop.h"
#include "support/http_server.h"
#include "support/python_server.h"
#include "support/temp_dir.h"

namespace zelvora::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::HttpConnection;
using testing::HttpHandler;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;
using zelvora::testing::NamesIn;
using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

// Far above every body these tests send, unless a test is about the limit.
constexpr std::uint64_t kCap = 64 << 20;

// Collects what a download did instead of sleeping and logging.
struct Recorder {
  std::vector<std::chrono::nanoseconds> waits;
  std::vector<std::string> lines;
  std::vector<std::string> errors;
  // The variables the download sees in place of the process's own. Empty by default, so a proxy or
  // certificate setting on the machine can't change a result.
  std::map<std::string, std::string> env;

  // The callbacks hold a pointer to this Recorder, so it must stay alive and in place while the
  // returned options or a copy of them are in use.
  DownloadOptions Options() {
    DownloadOptions o;
    // Returns at once, so the code sees its wait as done. Ten retries after a 503 add up to 75 s
    // that would otherwise be slept.
    o.retry.sleep = [this](std::chrono::nanoseconds d) { waits.push_back(d); };
    o.retry.log = [this](std::string_view l) { lines.emplace_back(l); };
    o.error_log = [this](std::string_view l) { errors.emplace_back(l); };
    o.transport.env = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return o;
  }
};

// A port on 127.0.0.1 with nothing listening.
int ClosedPort() {
  // Binding with port 0 lets the kernel pick a free port, and getsockname reads which one. The
  // socket never listens and is closed again, so a connection to that port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

HttpServer Serving(std::string response) {
  // The handler keeps its own copy of the response, as it runs after this function has returned,
  // and gives the same answer to each request.
  return HttpServer([response](const HttpRequest&, HttpConnection& c) { c.Write(response); });
}

TEST(DownloadFileTest, WritesBodyOfOkAnswer) {
  TempDir dir;
  Recorder rec;
  HttpServer server = Serving(HttpResponse(200, "OK", "panel repository\n"));
  const std::string path = dir.Join("zelvora.repo");
  ASSERT_TRUE(DownloadFile(path, server.Url("/zelvora.repo"), kCap, rec.Options()));
  EXPECT_EQ(ReadFile(path), "panel repository\n");
  // One line for the request and nothing else: a first attempt that succeeds logs no status and no
  // retry.
  EXPECT_EQ(rec.lines, std::vector<std::string>{"[DEBUG] GET " + server.Url("/zelvora.repo")});
  EXPECT_TRUE(rec.waits.empty());
}

TEST(DownloadFileTest, NotFoundIsNotRetried) {
  TempDir dir;
  Recorder rec;
  HttpServer server = Serving(HttpResponse(404, "Not Found", "missing"));
  const std::string url = server.Url("/x.tar.gz");
  auto result = DownloadFile(dir.Join("x"), url, kCap, rec.Options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            fmt::format("failed to download file from url \"{}\", response status: 404", url));
  // The server answered properly, so the status is final. The message speaks of a response status
  // and not of attempts, unlike the one for a status that was retried.
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(rec.waits.empty());
}

TEST(DownloadFileTest, UnavailableElevenTimesGivesUpWithTheStatus) {
  TempDir dir;
  Recorder rec;
  HttpServer server = Serving(HttpResponse(503, "Service Unavailable", "busy"));
  const std::string url = server.Url("/f");
  auto result = DownloadFile(dir.Join("f"), url, kCap, rec.Options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            fmt::format("failed to get \"{0}\": GET {0} giving up after 11 attempt(s): "
                        "unexpected HTTP status 503 Service Unavailable",
                        url));
  // The error is a chain of three: "failed to get" on the outside, then "giving up after", then
  // the status itself. Callers can walk it with cause(), so the links must stay separate and not
  // just be joined into one text.
  ASSERT_NE(result.error().cause(), nullptr);
  ASSERT_NE(result.error().cause()->cause(), nullptr);
  EXPECT_EQ(result.error().cause()->cause()->message(),
            "unexpected HTTP status 503 Service Unavailable");
  EXPECT_EQ(server.requests(), 11);
  // The wait doubles from 1 s and is held at 10 s: after 8 s the next would be 16. Eleven attempts
  // have ten waits between them.
  const std::vector<std::chrono::nanoseconds> expected_waits = {
      seconds(1),  seconds(2),  seconds(4),  seconds(8),  seconds(10),
      seconds(10), seconds(10), seconds(10), seconds(10), seconds(10)};
  EXPECT_EQ(rec.waits, expected_waits);
  std::vector<std::string> expected_lines = {"[DEBUG] GET " + url};
  const char* waits[] = {"1s", "2s", "4s", "8s", "10s", "10s", "10s", "10s", "10s", "10s"};
  // The number in brackets is what is left after the attempt just made, 10 after the first and 1
  // after the tenth. The plain GET line comes once, before the first attempt, and isn't repeated.
  for (int i = 0; i < 10; ++i) {
    expected_lines.push_back(fmt::format("[DEBUG] GET {} (status: 503): retrying in {} ({} left)",
                                         url, waits[i], 10 - i));
  }
  EXPECT_EQ(rec.lines, expected_lines);
}

TEST(DownloadFileTest, RecoversWhenTheServerComesBack) {
  TempDir dir;
  Recorder rec;
  // Atomic because the server calls the handler while the test's own thread is inside
  // DownloadFile.
  std::atomic<int> calls{0};
  HttpServer server([&](const HttpRequest&, HttpConnection& c) {
    c.Write(++calls <= 2 ? HttpResponse(502, "Bad Gateway", "") : HttpResponse(200, "OK", "done"));
  });
  const std::string path = dir.Join("f");
  ASSERT_TRUE(DownloadFile(path, server.Url("/f"), kCap, rec.Options()));
  EXPECT_EQ(ReadFile(path), "done");
  EXPECT_EQ(rec.waits, (std::vector<std::chrono::nanoseconds>{seconds(1), seconds(2)}));
}

TEST(DownloadFileTest, StatusDecidesRetry) {
  struct Case {
    int status;
    const char* reason;
    int attempts;
  };
  // 501 is the 5xx status here that isn't retried. 204 fails although it is in the success range,
  // and a 302 without a Location header can't be followed, so it is reported like any other final
  // status.
  const Case cases[] = {
      {500, "Internal Server Error", 11},
      {501, "Not Implemented", 1},
      {504, "Gateway Timeout", 11},
      {204, "No Content", 1},
      {403, "Forbidden", 1},
      {302, "Found", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TempDir dir;
    Recorder rec;
    HttpServer server = Serving(HttpResponse(c.status, c.reason, ""));
    auto result = DownloadFile(dir.Join("f"), server.Url("/f"), kCap, rec.Options());
    ASSERT_FALSE(result);
    EXPECT_EQ(server.requests(), c.attempts);
    // The retried statuses end in the "giving up" message, which the 503 test checks in full.
    if (c.attempts == 1) {
      EXPECT_EQ(result.error().message(),
                fmt::format("failed to download file from url \"{}\", response status: {}",
                            server.Url("/f"), c.status));
    }
  }
}

TEST(DownloadFileTest, TooManyRequestsHonoursRetryAfter) {
  struct Case {
    const char* header;
    std::chrono::nanoseconds wait;
  };
  // A number of seconds is taken as the wait but held at 600, even when it is too long for a
  // 64-bit integer. 0 means no pause at all. A word, a date or a missing header falls back to the
  // normal backoff, whose first wait is 1 s.
  const Case cases[] = {
      {"Retry-After: 30\r\n", seconds(30)},
      {"Retry-After: 600\r\n", seconds(600)},
      {"Retry-After: 601\r\n", seconds(600)},
      {"Retry-After: 86400\r\n", seconds(600)},
      {"Retry-After: 99999999999999999999\r\n", seconds(600)},
      {"Retry-After: 0\r\n", seconds(0)},
      {"Retry-After: soon\r\n", seconds(1)},
      {"Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n", seconds(1)},
      {"", seconds(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    TempDir dir;
    Recorder rec;
    std::atomic<int> calls{0};
    HttpServer server([&](const HttpRequest&, HttpConnection& conn) {
      conn.Write(++calls == 1 ? HttpResponse(429, "Too Many Requests", "", c.header)
                              : HttpResponse(200, "OK", "x"));
    });
    ASSERT_TRUE(DownloadFile(dir.Join("f"), server.Url("/f"), kCap, rec.Options()));
    EXPECT_EQ(rec.waits, std::vector<std::chrono::nanoseconds>{c.wait});
    // Two lines, the request and its one retry. The wait that is logged has to be the one really
    // taken, after the limit, and not the header's figure.
    ASSERT_EQ(rec.lines.size(), 2u);
    EXPECT_EQ(rec.lines[1], fmt::format("[DEBUG] GET {} (status: 429): retrying in {} (10 left)",
                                        server.Url("/f"), gotext::DurationText(c.wait)));
  }
}

TEST(DownloadFileTest, RepeatedTooManyRequestsGivesUpWithoutCause) {
  TempDir dir;
  Recorder rec;
  HttpServer server = Serving(HttpResponse(429, "Too Many Requests", "", "Retry-After: 45\r\n"));
  const std::string url = server.Url("/f");
  auto result = DownloadFile(dir.Join("f"), url, kCap, rec.Options());
  ASSERT_FALSE(result);
  // The message stops after the count: unlike a 503, a 429 adds no status text behind it.
  EXPECT_EQ(result.error().message(),
            fmt::format("failed to get \"{0}\": GET {0} giving up after 11 attempt(s)", url));
  // The server's 45 s are used each time. They neither grow nor get cut to the 10 s at which the
  // normal backoff stops.
  EXPECT_EQ(rec.waits, std::vector<std::chrono::nanoseconds>(10, seconds(45)));
}

// One request may take its limit at most, however the server answers: no wait
// begins that would leave no time for another attempt. The clock is the
// waits' own here, so the case takes no time.
TEST(DownloadFileTest, RequestLimitEndsTheAttempts) {
  struct Case {
    const char* name;
    std::string response;
    std::chrono::nanoseconds limit;
    std::vector<std::chrono::nanoseconds> waits;
    std::string cause;  // after "giving up after N attempt(s): "
  };
  // With 503 the waits 1, 2, 4 and 8 add up to 15 s, and the next 10 s would end at 25, past the
  // limit of 20, so the fifth attempt is the last. With 429 the first 600 s fit into 15 minutes
  // and a second 600 s would not, which leaves two attempts.
  const Case cases[] = {
      {"unavailable",
       HttpResponse(503, "Service Unavailable", ""),
       seconds(20),
       {seconds(1), seconds(2), seconds(4), seconds(8)},
       "the request's limit of 20s would pass: unexpected HTTP status 503 Service Unavailable"},
      {"too many requests, for ten minutes each",
       HttpResponse(429, "Too Many Requests", "", "Retry-After: 600\r\n"),
       std::chrono::minutes(15),
       {seconds(600)},
       "the request's limit of 15m0s would pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Recorder rec;
    DownloadOptions options = rec.Options();
    // Shared between the two callbacks, since the options and their copies hold the callbacks by
    // value. Sleeping moves the same clock that is read to check the limit; otherwise no time
    // would seem to pass.
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    options.retry.now = [clock] { return *clock; };
    options.retry.sleep = [clock, &rec](std::chrono::nanoseconds d) {
      rec.waits.push_back(d);
      *clock += d;
    };
    options.retry.request_limit = c.limit;
    HttpServer server = Serving(c.response);
    const std::string url = server.Url("/f");
    auto result = DownloadFile(dir.Join("f"), url, kCap, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              fmt::format("failed to get \"{0}\": GET {0} giving up after {1} attempt(s): {2}", url,
                          c.waits.size() + 1, c.cause));
    EXPECT_EQ(rec.waits, c.waits);
    EXPECT_EQ(server.requests(), static_cast<int>(c.waits.size() + 1));
  }
}

TEST(DownloadFileTest, RefusedConnectionIsRetriedUntilAttemptsAreUsedUp) {
  TempDir dir;
  Recorder rec;
  const std::string url = fmt::format("http://127.0.0.1:{}/f", ClosedPort());
  auto result = DownloadFile(dir.Join("f"), url, kCap, rec.Options());
  ASSERT_FALSE(result);
  const std::string failure = fmt::format("Get \"{}\": dial tcp {}: connect: connection refused",
                                          url, url.substr(7, url.size() - 9));
  EXPECT_EQ(result.error().message(),
            fmt::format("failed to get \"{0}\": GET {0} giving up after 11 attempt(s): {1}", url,
                        failure));
  EXPECT_EQ(rec.waits.size(), 10u);
  const std::string err_line = fmt::format("[ERR] GET {} request failed: {}", url, failure);
  // An error line for all eleven attempts, the last one included, although only ten of them are
  // followed by a wait.
  EXPECT_EQ(std::count(rec.lines.begin(), rec.lines.end(), err_line), 11);
  EXPECT_EQ(rec.lines[2], fmt::format("[DEBUG] GET {}: retrying in 1s (10 left)", url));
}

TEST(DownloadFileTest, UnsupportedSchemeFailsAfterOneAttempt) {
  TempDir dir;
  Recorder rec;
  const std::string url = "ftp://127.0.0.1/f";
  auto result = DownloadFile(dir.Join("f"), url, kCap, rec.Options());
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().message(),
      "failed to get \"ftp://127.0.0.1/f\": GET ftp://127.0.0.1/f giving up after 1 attempt(s): "
      "Get \"ftp://127.0.0.1/f\": unsupported protocol scheme \"ftp\"");
  // The kind can be asked of the outer error, although the failure arose further inside. Callers
  // can test for it without taking the text apart.
  EXPECT_TRUE(result.error().Is(ErrorKind::kUnsupportedScheme));
  EXPECT_TRUE(rec.waits.empty());
}

TEST(DownloadFileTest, GarbageAddressesFailWithoutWaiting) {
  // Among these are a missing host, a port above 65535, a port that isn't a number, an unclosed
  // bracket, a space in the host and a scheme without its colon. The empty string and plain words
  // have no scheme at all.
  const char* cases[] = {"",
                         "::",
                         "http://",
                         "http://[::1",
                         "http:/x",
                         "http://h:99999/",
                         "http://h:x/",
                         "http://a b/",
                         "no url\n",
                         "example.com/f",
                         "HTTP//127.0.0.1",
                         "https://:443/"};
  for (const char* url : cases) {
    SCOPED_TRACE(gotext::Quote(url));
    TempDir dir;
    Recorder rec;
    auto result = DownloadFile(dir.Join("f"), url, kCap, rec.Options());
    ASSERT_FALSE(result);
    // The address is quoted the way Quote does it, so the newline in one of them appears as an
    // escape and the message stays on one line.
    EXPECT_TRUE(result.error().message().starts_with(
        fmt::format("failed to get {}: ", gotext::Quote(url))));
    // A malformed address can't get better by waiting, so it must not go through the ten waits
    // that a refused connection gets.
    EXPECT_TRUE(rec.waits.empty());
  }
}

// /r/N answers with a redirect to /r/N-1; /r/0 with the file.
HttpServer RedirectServer() {
  return HttpServer([](const HttpRequest& req, HttpConnection& c) {
    // Skips the 3 characters of "/r/", so "/r/10" gives 10.
    const int n = std::atoi(req.target.substr(3).c_str());
    if (n == 0) {
      c.Write(HttpResponse(200, "OK", "end of chain"));
    } else if (n % 2 == 0) {
      c.Write(HttpResponse(302, "Found", "", fmt::format("Location: /r/{}\r\n", n - 1)));
    } else {
      // Odd numbers send a bare number, which has to be resolved against the current path: "8"
      // seen from /r/9 means /r/8. Even numbers send a full path, so one chain covers both forms
      // of Location, and both 301 and 302.
      c.Write(HttpResponse(301, "Moved Permanently", "", fmt::format("Location: {}\r\n", n - 1)));
    }
  });
}

TEST(DownloadFileTest, FollowsTenRedirects) {
  TempDir dir;
  Recorder rec;
  HttpServer server = RedirectServer();
  // Ten redirects lead from /r/10 to /r/0, the most that are followed.
  ASSERT_TRUE(DownloadFile(dir.Join("f"), server.Url("/r/10"), kCap, rec.Options()));
  EXPECT_EQ(ReadFile(dir.Join("f")), "end of chain");
}

TEST(DownloadFileTest, StopsAtTheEleventhRedirectWithoutRetrying) {
  TempDir dir;
  Recorder rec;
  HttpServer server = RedirectServer();
  const std::string url = server.Url("/r/11");
  auto result = DownloadFile(dir.Join("f"), url, kCap, rec.Options());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kRedirectLimit));
  EXPECT_EQ(result.error().message(),
            fmt::format("failed to get \"{0}\": GET {0} giving up after 1 attempt(s): Get \"{1}\": "
                        "stopped after 10 redirects",
                        url, server.Url("/r/0")));
  // /r/11 down to /r/1 are asked for, which makes 11 requests. The eleventh answer points to /r/0;
  // the error names that address, but no request goes there.
  EXPECT_EQ(server.requests(), 11);
  EXPECT_TRUE(rec.waits.empty());
}

// Announces 1000 bytes and sends `sent` of them before closing.
std::string CutShort(std::size_t sent) {
  return "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(sent, 'a');
}

// The headers were in order, so the failure counts as one of the copy and the message names both
// the path and the address. An end before the announced 1000 bytes must not pass for a complete
// file.
TEST(DownloadFileTest, BodyCutShortIsAnUnexpectedEnd) {
  TempDir dir;
  Recorder rec;
  HttpServer server = Serving(CutShort(500));
  const std::string path = dir.Join("f");
  auto result = DownloadFile(path, server.Url("/f"), kCap, rec.Options());
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().message(),
      fmt::format("failed to copy \"{}\" for \"{}\": unexpected EOF", path, server.Url("/f")));
  EXPECT_TRUE(result.error().Is(ErrorKind::kUnexpectedEof));
}

// The same as for a 404 with a body: an empty one changes nothing, since the status decides.
TEST(DownloadFileTest, ANotFoundAnswerIsNotTriedAgain) {
  TempDir dir;
  Recorder rec;
  HttpServer server = Serving(HttpResponse(404, "Not Found", ""));
  auto result = DownloadFile(dir.Join("f"), server.Url("/f"), kCap, rec.Options());
  ASSERT_FALSE(result);
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(rec.waits.empty());
}

// Sends the headers and a little of the body, then stalls until the client goes away.
HttpServer StallingServer() {
  return HttpServer([](const HttpRequest&, HttpConnection& c) {
    // Three bytes of the announced 100000 are sent, enough for the client to be past the headers
    // and waiting for the body.
    if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc")) return;
    char byte;
    c.Read(&byte, 1);  // returns when the client closes or the server stops
  });
}

TEST(DownloadFileTest, StalledBodyIsCutOffAndNotTriedAgain) {
  TempDir dir;
  Recorder rec;
  HttpServer server = StallingServer();
  DownloadOptions options = rec.Options();
  // At least 1024 bytes have to arrive in a window of 300 ms. The server sends 3 and then nothing,
  // so the download ends after about one window.
  options.transport.progress_window = milliseconds(300);
  options.transport.progress_bytes = 1024;
  const std::string path = dir.Join("f");
  auto result = DownloadFile(path, server.Url("/f"), kCap, options);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kTimeout));
  EXPECT_EQ(result.error().message(),
            fmt::format("failed to copy \"{}\" for \"{}\": net/http: body stalled: fewer than "
                        "1024 bytes arrived in 300ms",
                        path, server.Url("/f")));
  // A stall in the body ends the download at once, where a failure before the headers would have
  // been tried again.
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(NamesIn(dir.path()).empty()) << "no partial file stays";
}

// A request to stop (Ctrl-C) ends a download at once wherever it waits: for
// the headers, for more of the body, before the next attempt. Nothing of the
// file stays, and no attempt follows.
TEST(DownloadFileTest, StopRequestEndsTheWaitAtOnce) {
  struct Case {
    std::string name;
    HttpHandler handler;
    std::string message;  // {path} and {url} stand for the download's
  };
  const auto wait_for_close = [](HttpConnection& c) {
    char byte;
    c.Read(&byte, 1);  // returns when the client closes or the server stops
  };
  // The three places where a download can be waiting. In the last one the first attempt got its
  // 429 and the stop falls into the 600 s wait; that is counted as a second attempt, hence "after
  // 2 attempt(s)".
  const Case cases[] = {
      {"headers held", [&](const HttpRequest&, HttpConnection& c) { wait_for_close(c); },
       "failed to get \"{url}\": GET {url} giving up after 1 attempt(s): Get \"{url}\": context "
       "canceled"},
      {"body stalled",
       [&](const HttpRequest&, HttpConnection& c) {
         if (c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc")) wait_for_close(c);
       },
       "failed to copy \"{path}\" for \"{url}\": context canceled"},
      {"waiting to retry",
       [](const HttpRequest&, HttpConnection& c) {
         c.Write(HttpResponse(429, "Too Many Requests", "", "Retry-After: 600\r\n"));
       },
       "failed to get \"{url}\": GET {url} giving up after 2 attempt(s): Get \"{url}\": context "
       "canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Recorder rec;
    HttpServer server(c.handler);
    DownloadOptions options = rec.Options();
    // The Recorder's sleep would return at once, and the last case would use up its attempts long
    // before the stop comes at 300 ms.
    options.retry.sleep = nullptr;  // the installer's own wait
    const std::string path = dir.Join("f");
    // The stop comes from a second thread, because this one is held inside DownloadFile. The 300
    // ms give the download time to reach the wait that the case is about.
    std::thread stop([] {
      std::this_thread::sleep_for(milliseconds(300));
      RequestStop(SIGINT);
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = DownloadFile(path, server.Url("/f"), kCap, options);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the request is cleared. The other way round, a download that failed early
    // could let the thread set the request after the clearing, and it would end the next case's
    // download.
    stop.join();
    // The request belongs to the process and not to one download, so it would otherwise still hold
    // for later cases and tests.
    ClearStopRequest();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(ErrorKind::kInterrupted));
    std::string want = c.message;
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{url}", server.Url("/f")}, {"{path}", path}}) {
      // Replaces every occurrence, as an address stands up to three times in one message.
      for (std::size_t at; (at = want.find(mark)) != std::string::npos;) {
        want.replace(at, mark.size(), value);
      }
    }
    EXPECT_EQ(result.error().message(), want);
    EXPECT_LT(took, seconds(10)) << "not the server's minutes";
    EXPECT_TRUE(NamesIn(dir.path()).empty()) << "no partial file stays";
  }
}

TEST(DownloadFileTest, ExistingLongerFileEndsAsLongAsTheDownload) {
  TempDir dir;
  Recorder rec;
  // 10000 old bytes against 3 new ones: writing over the start without shortening the file would
  // leave 9997 old bytes behind.
  const std::string path = dir.WriteFile("f", std::string(10000, 'o'));
  HttpServer server = Serving(HttpResponse(200, "OK", "new"));
  ASSERT_TRUE(DownloadFile(path, server.Url("/f"), kCap, rec.Options()));
  EXPECT_EQ(ReadFile(path), "new");
}

TEST(DownloadFileTest, MissingDirectoryFailsToCreateTheFile) {
  TempDir dir;
  Recorder rec;
  HttpServer server = Serving(HttpResponse(200, "OK", "x"));
  const std::string path = dir.Join("no/f");
  auto result = DownloadFile(path, server.Url("/f"), kCap, rec.Options());
  ASSERT_FALSE(result);
  // The open that fails is that of the missing directory, not of the file in it, so the message
  // ends with the directory's path while its start names the file.
  EXPECT_EQ(result.error().message(),
            fmt::format("failed to create \"{}\" for \"{}\": open {}: no such file or directory",
                        path, server.Url("/f"), dir.Join("no")));
}

TEST(DownloadFileTest, EndlessHeaderIsRefused) {
  TempDir dir;
  Recorder rec;
  HttpServer server([](const HttpRequest&, HttpConnection& c) {
    if (!c.Write("HTTP/1.1 200 OK\r\n")) return;
    const std::string line = "X-Padding: " + std::string(4096, 'p') + "\r\n";
    // Up to 100000 lines of 4109 bytes, some 400 MB in all, far more than a client should take in.
    // The limit of 1048576 bytes is passed after about 256 of them, and the loop ends when a write
    // fails because the client has gone.
    for (int i = 0; i < 100000 && c.Write(line); ++i) {
    }
  });
  auto result = DownloadFile(dir.Join("f"), server.Url("/f"), kCap, rec.Options());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("server response headers exceeded 1048576 bytes"),
            std::string::npos)
      << result.error().message();
}

TEST(DownloadFileTest, BodyWithoutLengthRunsToTheEndOfTheConnection) {
  TempDir dir;
  Recorder rec;
  // Neither a length nor chunks: the body ends where the connection does, so a normal close counts
  // as success here and not as a cut.
  HttpServer server = Serving("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close");
  ASSERT_TRUE(DownloadFile(dir.Join("f"), server.Url("/f"), kCap, rec.Options()));
  EXPECT_EQ(ReadFile(dir.Join("f")), "until close");
}

TEST(DownloadFileTest, ChunkedBody) {
  TempDir dir;
  Recorder rec;
  HttpServer server = Serving(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n "
      "world\r\n0\r\n\r\n");
  ASSERT_TRUE(DownloadFile(dir.Join("f"), server.Url("/f"), kCap, rec.Options()));
  EXPECT_EQ(ReadFile(dir.Join("f")), "hello world");
}

TEST(DownloadFileTest, LargeBodyArrivesWhole) {
  TempDir dir;
  Recorder rec;
  // The 7 odd bytes make the last read a partial one, whatever power of two the buffer has.
  std::string body(5 * 1024 * 1024 + 7, '\0');
  // The first term repeats every 256 bytes and the second changes with each 4 KiB, so neighbouring
  // blocks differ and a lost, doubled or swapped block shows in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + i / 4096);
  HttpServer server = Serving(HttpResponse(200, "OK", body));
  ASSERT_TRUE(DownloadFile(dir.Join("f"), server.Url("/f"), kCap, rec.Options()));
  // Compared inside EXPECT_TRUE so that a failure doesn't print two texts of 5 MiB, as EXPECT_EQ
  // would.
  EXPECT_TRUE(ReadFile(dir.Join("f")) == body);
}

// Gives each test a certificate authority of its own and makes the download trust that one through
// its environment. The servers then use a certificate and key from the same set, either the one
// this authority vouches for or the untrusted one.
class TlsDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = testing::MakeTestPki(pki_dir_.path());
    rec_.env["SSL_CERT_FILE"] = pki_.ca_cert;
    // Pointed at an empty directory so that the machine's installed certificates add no further
    // trust and the outcome depends on the test's authority alone.
    rec_.env["SSL_CERT_DIR"] = empty_dir_.path();
  }
  TempDir pki_dir_, empty_dir_, dir_;
  testing::TestPki pki_;
  Recorder rec_;
};

TEST_F(TlsDownloadTest, TrustedServerByAddressAndByName) {
  HttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.Write(HttpResponse(200, "OK", "secure")); },
      pki_.server_cert, pki_.server_key);
  // The same certificate has to hold for the numeric address and for the name "localhost", which
  // are checked against different kinds of entry in it.
  const std::string urls[] = {server.Url("/f"),
                              fmt::format("https://localhost:{}/f", server.port())};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto result = DownloadFile(dir_.Join("f"), url, kCap, rec_.Options());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(ReadFile(dir_.Join("f")), "secure");
  }
}

TEST_F(TlsDownloadTest, TrustAnchorsFromTheProcessEnvironment) {
  HttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.Write(HttpResponse(200, "OK", "env")); },
      pki_.server_cert, pki_.server_key);
  ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
  DownloadOptions options = rec_.Options();
  // Replaces the Recorder's lookup, so the SSL_CERT_FILE that SetUp put into rec_.env no longer
  // counts and the variable must come from the real environment.
  options.transport.env = net::ProcessEnv;
  auto result = DownloadFile(dir_.Join("f"), server.Url("/f"), kCap, options);
  ::unsetenv("SSL_CERT_FILE");
  // Checked after the variable is removed, because a failing ASSERT leaves the test at once and
  // would keep it set for those that follow.
  ASSERT_TRUE(result) << result.error().message();
}

TEST_F(TlsDownloadTest, UntrustedCertificateIsNotRetried) {
  HttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.Write(HttpResponse(200, "OK", "x")); },
      pki_.untrusted_cert, pki_.untrusted_key);
  auto result = DownloadFile(dir_.Join("f"), server.Url("/f"), kCap, rec_.Options());
  ASSERT_FALSE(result);
  // The kind survives the outer layers of the error, so a caller can tell a certificate problem
  // from a network one.
  EXPECT_TRUE(result.error().Is(ErrorKind::kUnknownAuthority));
  EXPECT_TRUE(result.error().message().ends_with(
      "giving up after 1 attempt(s): Get \"" + server.Url("/f") +
      "\": tls: failed to verify certificate: x509: certificate signed by unknown authority"))
      << result.error().message();
  EXPECT_TRUE(rec_.waits.empty());
}

TEST_F(TlsDownloadTest, ThroughProxyTunnel) {
  HttpServer server(
      [](const HttpRequest&, HttpConnection& c) { c.Write(HttpResponse(200, "OK", "tunnelled")); },
      pki_.server_cert, pki_.server_key);
  testing::ForwardProxy proxy;
  DownloadOptions options = rec_.Options();
  // An address without a scheme is accepted here. The override also beats the rule that loopback
  // is reached directly, which is what lets a local server be tested through a proxy.
  options.transport.proxy_override = fmt::format("user:secret@127.0.0.1:{}", proxy.port());
  auto result = DownloadFile(dir_.Join("f"), server.Url("/f"), kCap, options);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(ReadFile(dir_.Join("f")), "tunnelled");
  // The proxy is asked for a tunnel to host and port and sees no path: the request itself runs
  // inside the TLS connection.
  EXPECT_EQ(proxy.Log(),
            std::vector<std::string>{fmt::format("CONNECT 127.0.0.1:{}", server.port())});
  // User and password from the proxy address go to the proxy as a Basic authorization, sent once
  // with the CONNECT.
  EXPECT_EQ(proxy.Authorizations(), std::vector<std::string>{"Basic dXNlcjpzZWNyZXQ="});
}

TEST(ProxyDownloadTest, PlainRequestThroughProxy) {
  TempDir dir;
  Recorder rec;
  HttpServer server = Serving(HttpResponse(200, "OK", "proxied"));
  testing::ForwardProxy proxy;
  DownloadOptions options = rec.Options();
  options.transport.proxy_override = proxy.Url();
  ASSERT_TRUE(DownloadFile(dir.Join("f"), server.Url("/f"), kCap, options));
  EXPECT_EQ(ReadFile(dir.Join("f")), "proxied");
  // Without TLS there is no tunnel. The proxy gets the request itself, with the full address in
  // place of a bare path.
  EXPECT_EQ(proxy.Log(), std::vector<std::string>{"GET " + server.Url("/f")});
}

TEST(ProxyDownloadTest, LoopbackIsNeverProxied) {
  TempDir dir;
  Recorder rec;
  HttpServer server = Serving(HttpResponse(200, "OK", "direct"));
  testing::ForwardProxy proxy;
  // Both spellings are set, so an empty proxy log can't come from having set the one that isn't
  // read. The check covers loopback as an address and as a name.
  rec.env["HTTP_PROXY"] = proxy.Url();
  rec.env["http_proxy"] = proxy.Url();
  ASSERT_TRUE(DownloadFile(dir.Join("f"), server.Url("/f"), kCap, rec.Options()));
  ASSERT_TRUE(DownloadFile(dir.Join("f"), fmt::format("http://localhost:{}/f", server.port()), kCap,
                           rec.Options()));
  EXPECT_TRUE(proxy.Log().empty());
}

TEST(FetchTextTest, RefusesLongBodies) {
  Recorder rec;
  HttpServer server = Serving(HttpResponse(200, "OK", std::string(100, 's')));
  // A body exactly as long as the limit passes; with 99 the same 100 bytes are refused. value_or
  // turns a failure into an empty string, so it shows as a mismatch.
  EXPECT_EQ(FetchText(server.Url("/s"), 100, rec.Options()).value_or(""), std::string(100, 's'));
  auto refused = FetchText(server.Url("/s"), 99, rec.Options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            fmt::format("failed to read \"{0}\": response body of \"{0}\" exceeds the limit of 99 "
                        "bytes",
                        server.Url("/s")));
}

// Servers that crash, stall or flood the installer before anything is
// verified. Each ends with a clear error within its limits (a 1 MiB size limit
// here), leaves no file behind, and is retried only when the exchange itself
// failed; nothing the HTTP library throws gets through.
TEST(HostileServerTest, EachEndsWithAClearError) {
  constexpr std::uint64_t kSmallCap = 1 << 20;
  const std::string limit_text =
      "net/http: response headers, chunk headers and trailers exceeded 1048576 bytes; aborted";
  struct Case {
    const char* mode;
    std::string reason;    // the innermost message
    bool exchange_failed;  // retried by the client, 11 attempts; else one
    ErrorKind kind;
  };
  // Where a failure falls decides its fate: the first three break while the headers are awaited or
  // read and are retried, the others break in a body that has begun and end the download. The two
  // size cases leave the reason empty, because its text holds the server's address, which is known
  // only once the server runs.
  const Case cases[] = {
      {"big-header", "HTTP response not accepted: field value too large", true,
       ErrorKind::kGeneric},
      {"long-location", "HTTP response not accepted: field value too large", true,
       ErrorKind::kGeneric},
      {"silent-headers",
       "context deadline exceeded (Client.Timeout exceeded while awaiting headers)", true,
       ErrorKind::kTimeout},
      {"long-trailer", "HTTP response not accepted: field value too large", false,
       ErrorKind::kGeneric},
      {"endless-trailers", limit_text, false, ErrorKind::kGeneric},
      {"endless-chunk-extension", limit_text, false, ErrorKind::kGeneric},
      {"chunk-extension-flood", limit_text, false, ErrorKind::kGeneric},
      {"huge-length", "", false, ErrorKind::kTooLarge},
      {"no-length", "", false, ErrorKind::kTooLarge},
      {"drip", "net/http: body stalled: fewer than 1024 bytes arrived in 1s", false,
       ErrorKind::kTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    testing::PythonServer server(c.mode);
    TempDir dir;
    Recorder rec;
    DownloadOptions options = rec.Options();
    // Short limits keep the stalling modes quick, which counts most where a timeout is paid in
    // eleven attempts.
    options.transport.connect_timeout = milliseconds(500);
    options.transport.progress_window = seconds(1);
    options.transport.progress_bytes = 1024;
    const std::string url = server.Url("/f");
    const std::string path = dir.Join("f");
    auto result = DownloadFile(path, url, kSmallCap, options);
    ASSERT_FALSE(result);
    const std::string reason =
        c.kind == ErrorKind::kTooLarge
            ? fmt::format("response body of \"{}\" exceeds the limit of 1048576 bytes", url)
            : c.reason;
    // Goes down the chain to the innermost error. The outer messages repeat the text, so this
    // shows that the reason really comes from the cause.
    const Error* inner = &result.error();
    while (inner->cause() != nullptr) inner = inner->cause();
    EXPECT_TRUE(inner->message().ends_with(reason)) << result.error().message();
    EXPECT_TRUE(result.error().Is(c.kind)) << result.error().message();
    // The retried cases are matched by their start, since the text in between depends on the
    // failure. A failure in the body has a fixed form and is compared whole.
    if (c.exchange_failed) {
      EXPECT_TRUE(result.error().message().starts_with(
          fmt::format("failed to get \"{0}\": GET {0} giving up after 11 attempt(s): ", url)))
          << result.error().message();
    } else {
      EXPECT_EQ(result.error().message(),
                fmt::format("failed to copy \"{}\" for \"{}\": {}", path, url, reason));
      EXPECT_TRUE(rec.waits.empty());
    }
    EXPECT_TRUE(NamesIn(dir.path()).empty()) << "no partial file stays";
  }
}

// A transfer slower than the connect limit in all, but with real progress in
// every window, is not cut off.
TEST(HostileServerTest, TrickleThatKeepsProgressingArrivesWhole) {
  // Sent both with plain framing and in chunks: the bytes must count as progress in either form.
  for (const char* mode : {"trickle", "trickle-chunked"}) {
    SCOPED_TRACE(mode);
    testing::PythonServer server(mode);
    TempDir dir;
    Recorder rec;
    DownloadOptions options = rec.Options();
    // The whole transfer takes longer than these 500 ms, so the limit must cover the connecting
    // part alone. The body is held to 1024 bytes in each second instead.
    options.transport.connect_timeout = milliseconds(500);
    options.transport.progress_window = seconds(1);
    options.transport.progress_bytes = 1024;
    const std::string path = dir.Join("f");
    auto result = DownloadFile(path, server.Url("/f"), kCap, options);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(ReadFile(path), std::string(16384, 't'));
  }
}

// However steadily a body arrives, an attempt ends at the caller's time limit,
// and is not tried again.
TEST(HostileServerTest, TrickleBeyondTheTimeLimitIsCutOffAndNotTriedAgain) {
  testing::PythonServer server("trickle");
  TempDir dir;
  Recorder rec;
  DownloadOptions options = rec.Options();
  options.transport.progress_window = seconds(1);
  options.transport.progress_bytes = 1024;
  // The window settings are those with which the same mode arrives whole in the test above, so it
  // is this limit of 300 ms and not a stall that ends the transfer, as the message says.
  options.transport.time_limit = milliseconds(300);
  const std::string path = dir.Join("f");
  auto result = DownloadFile(path, server.Url("/f"), kCap, options);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kTimeout));
  EXPECT_EQ(result.error().message(),
            fmt::format("failed to copy \"{}\" for \"{}\": net/http: body not complete within "
                        "the time limit of 300ms",
                        path, server.Url("/f")));
  EXPECT_TRUE(rec.waits.empty()) << "the download is not tried again";
  EXPECT_TRUE(NamesIn(dir.path()).empty()) << "no partial file stays";
}

TEST(DownloadFileTest, BodyAtTheLimitPassesOneByteMoreDoesNot) {
  // An announced length can be held against the limit before the body is read. Without one, the
  // excess shows only when byte 1000 arrives, and the result must be the same.
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced length" : "until the end of the connection");
    const std::string body(1000, 'b');
    const std::string response = announced ? HttpResponse(200, "OK", body)
                                           : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    HttpServer server = Serving(response);
    TempDir dir;
    Recorder rec;
    // An earlier file is put in place first, to show that a refused download neither empties nor
    // replaces it.
    const std::string path = dir.WriteFile("f", "the earlier download");
    auto refused = DownloadFile(path, server.Url("/f"), 999, rec.Options());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrorKind::kTooLarge));
    EXPECT_EQ(ReadFile(path), "the earlier download") << "a refused download changes nothing";
    // The old file is the one entry left, so no temporary file remains beside it.
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"f"});
    // The same body with the limit raised from 999 to 1000 passes and now replaces the earlier
    // file.
    ASSERT_TRUE(DownloadFile(path, server.Url("/f"), 1000, rec.Options()));
    EXPECT_EQ(ReadFile(path), body);
  }
}

}  // namespace
}  // namespace zelvora::net
