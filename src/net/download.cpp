#include "net/download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <optional>
#include <thread>

#include "base/gotext.h"
#include "base/output.h"
#include "base/stop.h"
#include "fs/logged_fd.h"
#include "fs/pending_file.h"
#include "fs/safe_open.h"
#include "logger/logger.h"
#include "net/http_url.h"

namespace zelvora::net {
namespace {

// Bodies stream through this much memory, whatever their size.
constexpr std::size_t kCopyBufferSize = 128 << 10;
// The longest wait a server's Retry-After can ask for; a longer one waits this long.
constexpr std::chrono::seconds kMaxRetryAfter = std::chrono::minutes(10);

bool RetryableFailure(const Error& err) {
  return !err.Is(ErrorKind::kRedirectLimit) && !err.Is(ErrorKind::kUnsupportedScheme) &&
         !err.Is(ErrorKind::kUnknownAuthority) && !err.Is(ErrorKind::kInterrupted);
}

// A Retry-After of whole seconds, up to kMaxRetryAfter; dates and anything
// else are ignored.
std::optional<std::chrono::seconds> RetryAfterSeconds(const net::Response& response) {
  const auto value = response.Header("Retry-After");
  if (!value || value->empty()) return std::nullopt;
  if (!std::all_of(value->begin(), value->end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  if (value->size() > 9) return kMaxRetryAfter;
  return std::min<std::chrono::seconds>(std::chrono::seconds(std::stoll(*value)), kMaxRetryAfter);
}

Error TooLarge(const std::string& url, std::uint64_t max_bytes) {
  return Error(fmt::format("response body of {} exceeds the limit of {} bytes", gotext::Quote(url),
                           max_bytes),
               ErrorKind::kTooLarge);
}

// Hands the body to sink piece by piece through a fixed buffer, refusing it as
// soon as it passes max_bytes: an announced length at once, any other body
// when it crosses the limit, before the byte past it reaches sink.
Status ReadCapped(net::Response& response, const std::string& url, std::uint64_t max_bytes,
                  const std::function<Status(std::string_view)>& sink) {
  if (const auto announced = response.content_length(); announced && *announced > max_bytes) {
    return Fail(TooLarge(url, max_bytes));
  }
  const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  std::uint64_t total = 0;
  for (;;) {
    const std::uint64_t room = max_bytes - total;
    const std::size_t want = room >= kCopyBufferSize ? kCopyBufferSize : room + 1;
    auto n = response.Read(buffer.get(), want);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    total += *n;
    if (total > max_bytes) return Fail(TooLarge(url, max_bytes));
    if (auto ok = sink(std::string_view(buffer.get(), *n)); !ok) return ok;
  }
}

}  // namespace

RetryingClient::RetryingClient(RetryOptions retry, net::TransportOptions transport)
    : retry_(std::move(retry)), transport_(std::move(transport)) {}

void RetryingClient::Log(std::string_view line) const {
  if (retry_.log) {
    retry_.log(line);
  } else {
    logger::Get().Print(line);
  }
}

void RetryingClient::Sleep(std::chrono::nanoseconds d) const {
  if (retry_.sleep) {
    retry_.sleep(d);
    return;
  }
  // A request to stop ends the wait; the next attempt then fails with it.
  const auto until = std::chrono::steady_clock::now() + d;
  while (StopSignal() == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
        until - now, std::chrono::milliseconds(kStopPollMilliseconds)));
  }
}

std::chrono::steady_clock::time_point RetryingClient::Now() const {
  return retry_.now ? retry_.now() : std::chrono::steady_clock::now();
}

std::chrono::nanoseconds RetryingClient::Backoff(int retry, const net::Response* response) const {
  if (response != nullptr && response->status() == 429) {
    if (const auto seconds = RetryAfterSeconds(*response)) return *seconds;
  }
  if (retry >= 62) return retry_.wait_max;
  const double wait =
      static_cast<double>(retry_.wait_min.count()) * static_cast<double>(1LL << retry);
  if (wait >= static_cast<double>(retry_.wait_max.count())) return retry_.wait_max;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(wait));
}

Result<std::unique_ptr<net::Response>> RetryingClient::Get(const std::string& url) {
  // An address that does not parse cannot get better by trying again.
  if (auto parsed = net::ParseUrl(url); !parsed) return std::unexpected(parsed.error());
  Log(fmt::format("[DEBUG] GET {}", url));
  std::unique_ptr<net::Response> response;
  std::optional<Error> exchange_error;  // the exchange failed without a response
  std::optional<Error> check_error;     // why the outcome counts as a failure
  bool retry = false;
  bool out_of_time = false;
  int attempt = 0;
  const auto deadline = Now() + retry_.request_limit;
  for (int i = 0;; ++i) {
    ++attempt;
    response.reset();
    exchange_error.reset();
    check_error.reset();
    // Connecting and the headers get no more than what is left of the request's limit.
    net::TransportOptions options = transport_.options();
    options.connect_timeout = std::max<std::chrono::nanoseconds>(
        std::min<std::chrono::nanoseconds>(options.connect_timeout, deadline - Now()),
        std::chrono::milliseconds(1));
    auto outcome = net::Transport(std::move(options)).Get(url);
    if (outcome) {
      response = std::move(*outcome);
      const int status = response->status();
      retry = status == 429 || status == 0 || (status >= 500 && status != 501);
      if (retry && status != 429) {
        check_error = Error(fmt::format("unexpected HTTP status {}", response->status_text()));
      }
    } else {
      exchange_error = outcome.error();
      retry = RetryableFailure(*exchange_error);
      if (!retry) check_error = exchange_error;
      Log(fmt::format("[ERR] GET {} request failed: {}", url, exchange_error->message()));
    }
    if (!retry) break;
    const int remain = retry_.retry_max - i;
    if (remain <= 0) break;
    const auto wait = Backoff(i, response.get());
    if (Now() + wait >= deadline) {
      out_of_time = true;
      break;
    }
    std::string desc = fmt::format("GET {}", url);
    if (response) {
      desc += fmt::format(" (status: {})", response->status());
      response->Close();
    }
    Log(fmt::format("[DEBUG] {}: retrying in {} ({} left)", desc, gotext::DurationText(wait),
                    remain));
    Sleep(wait);
  }
  if (!exchange_error && !check_error && !retry) return response;
  if (response) response->Close();
  const std::string giving_up = fmt::format("GET {} giving up after {} attempt(s)", url, attempt);
  const std::optional<Error>& cause = check_error ? check_error : exchange_error;
  if (out_of_time) {
    const std::string limit = fmt::format("the request's limit of {} would pass",
                                          gotext::DurationText(retry_.request_limit));
    if (cause) return WrapFail(giving_up, Error::Wrap(limit, *cause));
    return WrapFail(giving_up, Error(limit, ErrorKind::kTimeout));
  }
  if (cause) return WrapFail(giving_up, *cause);
  return Fail(giving_up);
}

namespace {

// A GET through the installer's retrying client with this download's
// transport; any status but 200 is a failure, its body closed unread.
Result<std::unique_ptr<net::Response>> GetOk(const std::string& url,
                                             const DownloadOptions& options) {
  RetryingClient client(options.retry, options.transport);
  auto response = client.Get(url);
  if (!response) {
    return WrapFail(fmt::format("failed to get {}", gotext::Quote(url)), response.error(),
                    ErrorKind::kDownload);
  }
  if ((*response)->status() != 200) {
    (*response)->Close();
    return Fail(fmt::format("failed to download file from url {}, response status: {}",
                            gotext::Quote(url), (*response)->status()),
                ErrorKind::kDownload);
  }
  return response;
}

// Tells a download's observer, if it has one, that the body begins, how much
// has arrived, and that the download ended, on every way out.
class ProgressScope {
 public:
  ProgressScope(std::unique_ptr<DownloadProgress> progress, std::string_view filepath,
                std::optional<std::uint64_t> total)
      : progress_(std::move(progress)) {
    if (progress_) progress_->Begin(filepath.substr(filepath.rfind('/') + 1), total);
  }
  ~ProgressScope() {
    if (progress_) progress_->End();
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

  void Add(std::size_t bytes) {
    received_ += bytes;
    if (progress_) progress_->Received(received_);
  }

 private:
  std::unique_ptr<DownloadProgress> progress_;
  std::uint64_t received_ = 0;
};

}  // namespace

RetryingClient RetryableHttp() { return RetryingClient(RetryOptions{}, net::TransportOptions{}); }

Result<fs::PendingFile> DownloadPending(const std::string& filepath, const std::string& url,
                                        std::uint64_t max_bytes, const DownloadOptions& options,
                                        const BodyObserver& observe) {
  const std::string create_context =
      fmt::format("failed to create {} for {}", gotext::Quote(filepath), gotext::Quote(url));
  const std::string copy_context =
      fmt::format("failed to copy {} for {}", gotext::Quote(filepath), gotext::Quote(url));
  auto response = GetOk(url, options);
  if (!response) return Fail(response.error());
  if (const auto announced = (*response)->content_length(); announced && *announced > max_bytes) {
    return WrapFail(copy_context, TooLarge(url, max_bytes));
  }
  // The download directory may belong to another account: its path is walked
  // without following that account's links, and the body goes into a new file.
  auto entry = fs::LocateEntry(filepath, fs::FinalLink::kNotFollowed);
  if (!entry) return WrapFail(create_context, entry.error());
  // What a run killed in the middle of this download left beside the name.
  if (Status swept = fs::RemoveAbandonedPendingFiles(entry->dir.get(), entry->name, filepath);
      !swept) {
    return WrapFail(create_context, swept.error());
  }
  // No name before the body is complete and checked: the account that owns the
  // directory must not be able to take the file away, root's and full of
  // whatever the server sent, and keep it.
  auto file =
      fs::PendingFile::CreateUnnamed(entry->dir.get(), entry->name, filepath, options.file_mode);
  if (!file) return WrapFail(create_context, file.error());
  const int fd = file->fd();
  Status copied;
  {
    ProgressScope progress(
        WithWatcher(options.progress ? options.progress() : ProgressOnStandardError()), filepath,
        (*response)->content_length());
    copied = ReadCapped(**response, url, max_bytes, [&](std::string_view piece) -> Status {
      if (Status written = WriteAll(fd, piece, filepath); !written) return written;
      if (observe) observe(piece);
      progress.Add(piece.size());
      return {};
    });
  }
  if (!copied) return WrapFail(copy_context, copied.error(), ErrorKind::kDownload);
  (*response)->Close();
  return file;
}

Status DownloadFile(const std::string& filepath, const std::string& url, std::uint64_t max_bytes,
                    const DownloadOptions& options) {
  auto file = DownloadPending(filepath, url, max_bytes, options);
  if (!file) return Fail(file.error());
  if (auto committed = file->Commit(); !committed) {
    return WrapFail(
        fmt::format("failed to create {} for {}", gotext::Quote(filepath), gotext::Quote(url)),
        committed.error());
  }
  return {};
}

void LogFailedTry(int attempt, const std::string& url, const std::string& filepath,
                  const Error& error, const DownloadOptions& options) {
  const std::string line =
      fmt::format("try {} failed to download {} to {}: {}", attempt, gotext::Quote(url),
                  gotext::Quote(filepath), error.message());
  if (options.error_log) {
    options.error_log(line);
  } else {
    logger::Get().log.Error(line);
  }
}

Result<std::string> FetchText(const std::string& url, std::size_t max_bytes,
                              const DownloadOptions& options) {
  auto response = GetOk(url, options);
  if (!response) return Fail(response.error());
  std::string text;
  auto read = ReadCapped(**response, url, max_bytes, [&text](std::string_view piece) -> Status {
    text.append(piece);
    return {};
  });
  if (!read) return WrapFail(fmt::format("failed to read {}", gotext::Quote(url)), read.error());
  return text;
}

}  // namespace zelvora::net
