#include "net/download.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <thread>

#include "base/gotext.h"
#include "base/output.h"
#include "fs/logged_fd.h"
#include "logger/logger.h"
#include "net/http_url.h"

namespace zelvora::net {
namespace {

// Bodies stream through this much memory, whatever their size.
constexpr std::size_t kCopyBufferSize = 128 << 10;

bool RetryableFailure(const Error& err) {
  return !err.Is(ErrorKind::kRedirectLimit) && !err.Is(ErrorKind::kUnsupportedScheme) &&
         !err.Is(ErrorKind::kUnknownAuthority);
}

// A Retry-After of whole seconds; dates and anything else are ignored.
std::optional<std::chrono::seconds> RetryAfterSeconds(const net::Response& response) {
  const auto value = response.Header("Retry-After");
  if (!value || value->empty() || value->size() > 9) return std::nullopt;
  if (!std::all_of(value->begin(), value->end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  return std::chrono::seconds(std::stoll(*value));
}

Status CopyBody(net::Response& response, int fd, const std::string& path) {
  const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
  for (;;) {
    auto n = response.Read(buffer.get(), kCopyBufferSize);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto ok = WriteAll(fd, std::string_view(buffer.get(), *n), path); !ok) return ok;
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
  } else {
    std::this_thread::sleep_for(d);
  }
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
  int attempt = 0;
  for (int i = 0;; ++i) {
    ++attempt;
    response.reset();
    exchange_error.reset();
    check_error.reset();
    auto outcome = transport_.Get(url);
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
  if (check_error) return WrapFail(giving_up, *check_error);
  if (exchange_error) return WrapFail(giving_up, *exchange_error);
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
    return WrapFail(fmt::format("failed to get {}", gotext::Quote(url)), response.error());
  }
  if ((*response)->status() != 200) {
    (*response)->Close();
    return Fail(fmt::format("failed to download file from url {}, response status: {}",
                            gotext::Quote(url), (*response)->status()));
  }
  return response;
}

}  // namespace

RetryingClient RetryableHttp() { return RetryingClient(RetryOptions{}, net::TransportOptions{}); }

Status DownloadFile(const std::string& filepath, const std::string& url) {
  return DownloadFile(filepath, url, DownloadOptions{});
}

Status DownloadFile(const std::string& filepath, const std::string& url,
                    const DownloadOptions& options) {
  auto response = GetOk(url, options);
  if (!response) return Fail(response.error());
  const int fd = ::open(filepath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return WrapFail(
        fmt::format("failed to create {} for {}", gotext::Quote(filepath), gotext::Quote(url)),
        Error::FromErrno(errno, "open", filepath));
  }
  fs::LoggedFd file(fd, filepath);
  if (auto ok = CopyBody(**response, file.get(), filepath); !ok) {
    return WrapFail(
        fmt::format("failed to copy {} for {}", gotext::Quote(filepath), gotext::Quote(url)),
        ok.error());
  }
  file.Close();
  (*response)->Close();
  return {};
}

Status DownloadFileRetryable(const std::string& filepath, const std::string& url, int retries) {
  return DownloadFileRetryable(filepath, url, retries, DownloadOptions{});
}

Status DownloadFileRetryable(const std::string& filepath, const std::string& url, int retries,
                             const DownloadOptions& options) {
  // Zero tries would report a download that never happened as done.
  retries = std::max(retries, 1);
  std::optional<Error> last;
  for (int attempt = 1; attempt <= retries; ++attempt) {
    auto ok = DownloadFile(filepath, url, options);
    if (ok) return {};
    last = ok.error();
    const std::string line =
        fmt::format("try {} failed to download {} to {}: {}", attempt, gotext::Quote(url),
                    gotext::Quote(filepath), last->message());
    if (options.error_log) {
      options.error_log(line);
    } else {
      logger::Get().log.Error(line);
    }
    if (!last->Is(ErrorKind::kUnexpectedEof)) return Fail(*last);
    if (attempt < retries) {
      const auto wait = std::chrono::seconds(attempt);
      if (options.retry.sleep) {
        options.retry.sleep(wait);
      } else {
        std::this_thread::sleep_for(wait);
      }
    }
  }
  return Fail(*last);
}

Result<std::string> FetchText(const std::string& url, std::size_t max_bytes,
                              const DownloadOptions& options) {
  auto response = GetOk(url, options);
  if (!response) return Fail(response.error());
  std::string text(max_bytes + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    auto n = (*response)->Read(text.data() + size, text.size() - size);
    if (!n) return WrapFail(fmt::format("failed to read {}", gotext::Quote(url)), n.error());
    if (*n == 0) break;
    size += *n;
  }
  if (size > max_bytes) {
    return Fail(
        fmt::format("failed to read {}: longer than {} bytes", gotext::Quote(url), max_bytes));
  }
  text.resize(size);
  return text;
}

}  // namespace zelvora::net
