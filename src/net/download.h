// Downloads of one URL into one file. The HTTP exchange is tried again
// (RetryableHttp: up to 11 attempts with growing waits); a body that fails once
// it has begun fails the download.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fs/pending_file.h"
#include "net/download_progress.h"
#include "net/http_transport.h"

namespace zelvora::net {

// Blocks the calling thread for a wait between attempts or tries. Tests pass
// one that records the waits instead.
using SleepFunc = std::function<void(std::chrono::nanoseconds)>;
// Takes one line of the client's log.
using LogFunc = std::function<void(std::string_view)>;

// The clock of a request's limit. Tests pass one that their SleepFunc moves on.
using NowFunc = std::function<std::chrono::steady_clock::time_point()>;

struct RetryOptions {
  int retry_max = 10;  // retries after the first attempt
  std::chrono::nanoseconds wait_min = std::chrono::seconds(1);
  std::chrono::nanoseconds wait_max = std::chrono::seconds(10);
  // The longest one request may take, all its attempts and the waits between
  // them, until a response's headers arrive: no wait begins that would leave
  // no time for another attempt, and an attempt's connecting and headers get
  // what is left. Longer than the longest Retry-After honoured, so that one
  // such wait still leads to another attempt.
  std::chrono::nanoseconds request_limit = std::chrono::minutes(15);
  SleepFunc sleep;  // empty: really sleep
  LogFunc log;      // empty: the installation log at info level
  NowFunc now;      // empty: the steady clock
};

// An HTTP client that repeats a request while the outcome may still change:
// failed exchanges (except too many redirects, an unsupported scheme and an
// untrusted certificate authority), 429 answers and 5xx answers other than 501,
// within the request's limit.
class RetryingClient {
 public:
  RetryingClient(RetryOptions retry, net::TransportOptions transport);

  // A GET of url. Gives the response of the last attempt unless it is one that
  // would have been retried; then fails with "GET <url> giving up after N
  // attempt(s)[: cause]", the cause led by "the request's limit of 15m0s
  // would pass" when that ended the tries.
  Result<std::unique_ptr<net::Response>> Get(const std::string& url);

  // The wait before retry number `retry` (0 for the first retry): the
  // whole-second Retry-After of a 429, up to 10 minutes, else wait_min doubled
  // per earlier retry up to wait_max.
  std::chrono::nanoseconds Backoff(int retry, const net::Response* response) const;

  const RetryOptions& retry_options() const { return retry_; }
  void set_transport(net::TransportOptions transport) {
    transport_ = net::Transport(std::move(transport));
  }

 private:
  void Log(std::string_view line) const;
  void Sleep(std::chrono::nanoseconds d) const;
  std::chrono::steady_clock::time_point Now() const;

  RetryOptions retry_;
  net::Transport transport_;
};

// The client downloads use: 10 retries, waits from 1 to 10 seconds, lines to
// the installation log.
RetryingClient RetryableHttp();

// What tests change: the client's waits and log, the transport's time limits
// and proxy, and who watches the body arrive.
struct DownloadOptions {
  RetryOptions retry;
  net::TransportOptions transport;
  LogFunc error_log;  // the failed-try lines; empty: the installation log at error level
  // The observer of each body DownloadPending writes; empty: ProgressOnStandardError.
  ProgressFactory progress;
  // The new file's permission bits, before the file-creation mask.
  mode_t file_mode = 0666;
};

// Writes the body of a 200 answer for url to filepath. The body goes into a
// new file in filepath's directory that has no name until it is complete
// (fs::PendingFile::CreateUnnamed, options.file_mode before the mask), then is
// renamed over filepath, so a link standing there is replaced, never written
// through, and a failed download leaves no partial file. The directory's path is walked as
// fs::OpenDirectory walks it. The body's progress goes to options.progress, named by filepath's
// last component. A body longer than max_bytes fails with kTooLarge ("response body
// of <url> exceeds the limit of N bytes"): an announced length at once, any
// other body when it passes the limit. The body streams through a fixed buffer.
Status DownloadFile(const std::string& filepath, const std::string& url, std::uint64_t max_bytes,
                    const DownloadOptions& options = {});

// Sees each piece of a body right after it was written to its file, so that a
// caller can hash the body in the same pass.
using BodyObserver = std::function<void(std::string_view)>;

// DownloadFile without the rename: the complete body in its new file beside
// filepath, for a caller that checks it before Commit puts it in place. Every
// piece written is shown to observe, when given, in order.
Result<fs::PendingFile> DownloadPending(const std::string& filepath, const std::string& url,
                                        std::uint64_t max_bytes,
                                        const DownloadOptions& options = {},
                                        const BodyObserver& observe = {});

// Logs "try <attempt> failed to download <url> to <filepath>: <error>" to
// options.error_log, or the installation log at error level: the line every
// failed try of a download leaves before the failure travels on.
void LogFailedTry(int attempt, const std::string& url, const std::string& filepath,
                  const Error& error, const DownloadOptions& options);

// The body of a 200 answer for url, refused when longer than max_bytes: for
// small texts such as signatures.
Result<std::string> FetchText(const std::string& url, std::size_t max_bytes,
                              const DownloadOptions& options = {});

}  // namespace zelvora::net
