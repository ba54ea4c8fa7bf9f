#include "net/http_transport.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <limits>
#include <type_traits>

#include "base/gotext.h"
#include "base/stop.h"
#include "net/http_tls.h"
#include "net/http_url.h"
#include "net/progress_watch.h"
#include "settings/build_settings.h"

namespace zelvora::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Everything a response carries besides its body (status line and headers,
// chunk headers with their extensions, trailers) counts against this, so that
// a server cannot grow our memory or keep us parsing framing forever.
constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;
// The read buffer never grows beyond this: a chunk header or trailer section
// must fit in it whole before it can be parsed, and the headers may use all of
// kMaxHeaderBytes.
constexpr std::size_t kMaxBufferBytes = kMaxHeaderBytes + (64 << 10);

constexpr std::string_view kHeaderTimeout =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";

// What the HTTP library threw, as an ordinary failure of the exchange.
Error LibraryError(std::string_view what) {
  return Error(fmt::format("HTTP response not accepted: {}", what));
}

std::string FramingLimitText() {
  return fmt::format(
      "net/http: response headers, chunk headers and trailers exceeded {} bytes; aborted",
      kMaxHeaderBytes);
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The system's wording for socket errors, the library's for the rest.
std::string ErrorText(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return gotext::ErrnoText(ec.value());
  return ec.message();
}

std::string Base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

// One connection and the response read from it.
class Exchange {
 public:
  Exchange(Clock::time_point deadline, Clock::time_point limit, const TransportOptions& options)
      : deadline_(std::min(deadline, limit)),
        limit_(limit),
        options_(options),
        progress_(deadline, {}, 1) {}

  Status Connect(const Url& where, bool via_proxy) {
    tcp::resolver resolver(ioc_);
    beast::error_code ec;
    const auto endpoints = resolver.resolve(where.host, where.port, ec);
    const std::string prefix = via_proxy ? "proxyconnect tcp: " : "";
    if (ec) {
      return Fail(fmt::format("{}dial tcp: lookup {}: {}", prefix, where.host,
                              ec == asio::error::host_not_found ? "no such host" : ErrorText(ec)));
    }
    plain_.emplace(ioc_);
    plain_->expires_at(deadline_);
    ec = Run([&](auto handler) { plain_->async_connect(endpoints, handler); });
    if (ec == beast::error::timeout) return Fail(std::string(kHeaderTimeout), ErrorKind::kTimeout);
    if (ec) {
      return Fail(
          fmt::format("{}dial tcp {}: connect: {}", prefix, where.HostPort(), ErrorText(ec)));
    }
    return {};
  }

  // Asks the proxy for a tunnel to target.
  Status Tunnel(const Url& proxy, const Url& target) {
    bhttp::request<bhttp::empty_body> req{bhttp::verb::connect, target.HostPort(), 11};
    req.set(bhttp::field::host, target.HostPort());
    SetProxyAuthorization(req, proxy);
    beast::error_code ec = Run([&](auto handler) { bhttp::async_write(*plain_, req, handler); });
    if (!ec) {
      bhttp::response_parser<bhttp::empty_body> parser;
      parser.skip(true);  // a tunnel's answer has no body to wait for
      ec = Run([&](auto handler) { bhttp::async_read_header(*plain_, buffer_, parser, handler); });
      if (!ec && parser.get().result_int() != 200) {
        return Fail(fmt::format("proxyconnect tcp: {} {}", parser.get().result_int(),
                                std::string(parser.get().reason())));
      }
    }
    if (ec == beast::error::timeout) return Fail(std::string(kHeaderTimeout), ErrorKind::kTimeout);
    if (ec) return Fail("proxyconnect tcp: " + ErrorText(ec));
    return {};
  }

  Status Handshake(const Url& target) {
    ssl_ctx_ = std::make_unique<ssl::context>(ssl::context::tls_client);
    if (auto ok = LoadTrustAnchors(ssl_ctx_->native_handle(), FindTrustSources(options_.env));
        !ok) {
      return ok;
    }
    tls_.emplace(std::move(*plain_), *ssl_ctx_);
    plain_.reset();
    if (auto ok = ExpectPeer(tls_->native_handle(), target.host); !ok) return ok;
    beast::get_lowest_layer(*tls_).expires_at(deadline_);
    const beast::error_code ec =
        Run([&](auto handler) { tls_->async_handshake(ssl::stream_base::client, handler); });
    if (ec == beast::error::timeout) return Fail(std::string(kHeaderTimeout), ErrorKind::kTimeout);
    if (ec) {
      const long verify = SSL_get_verify_result(tls_->native_handle());
      if (verify != X509_V_OK) return Fail(VerifyFailure(verify));
      return Fail("tls: handshake failure: " + ErrorText(ec));
    }
    return {};
  }

  // Sends the GET and reads the response headers. Through a plain proxy the
  // request line carries the whole address.
  Status Request(const Url& url, const std::optional<Url>& plain_proxy) {
    const std::string target = plain_proxy ? url.Text() : url.target;
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, target, 11};
    req.set(bhttp::field::host, url.HostHeader());
    req.set(bhttp::field::user_agent, fmt::format("zelvora-installer/{}", settings::kVersion));
    req.set(bhttp::field::accept, "*/*");
    req.set(bhttp::field::connection, "close");
    if (plain_proxy) SetProxyAuthorization(req, *plain_proxy);
    beast::error_code ec = Visit([&](auto& stream) {
      beast::get_lowest_layer(stream).expires_at(deadline_);
      return Run([&](auto handler) { bhttp::async_write(stream, req, handler); });
    });
    if (!ec) {
      parser_.emplace();
      // No limit on the body; boost::none itself trips the 1.74 parser's comparisons.
      parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
      parser_->header_limit(kMaxHeaderBytes);
      std::size_t header_bytes = 0;
      ec = Visit([&](auto& stream) {
        beast::get_lowest_layer(stream).expires_at(deadline_);
        return Run(
            [&](auto handler) { bhttp::async_read_header(stream, buffer_, *parser_, handler); },
            &header_bytes);
      });
      framing_bytes_ = header_bytes;
    }
    if (!ec) {
      const auto& res = parser_->get();
      status_ = res.result_int();
      status_text_ = fmt::format("{} {}", status_, std::string(res.reason()));
      // The body's own clock starts now; bytes that came with the headers count at once.
      progress_ = ProgressWatch(Clock::now(), options_.progress_window, options_.progress_bytes);
      return {};
    }
    if (ec == beast::error::timeout) return Fail(std::string(kHeaderTimeout), ErrorKind::kTimeout);
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      return Fail(fmt::format("net/http: server response headers exceeded {} bytes; aborted",
                              kMaxHeaderBytes));
    }
    if (ec == bhttp::error::end_of_stream) return Fail("EOF");
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
      return Fail("malformed HTTP response: " + ErrorText(ec));
    }
    return Fail(ErrorText(ec));
  }

  Result<std::size_t> Read(char* data, std::size_t size) {
    if (pending_error_) return Fail(*std::exchange(pending_error_, std::nullopt));
    std::size_t total = 0;
    auto fail = [&](Error err) -> Result<std::size_t> {
      if (total == 0) return Fail(std::move(err));
      pending_error_ = std::move(err);  // hand out what arrived first
      return total;
    };
    if (parser_->content_length() && !parser_->chunked()) return ReadLength(data, size);
    while (total < size && !parser_->is_done()) {
      auto& body = parser_->get().body();
      body.data = data + total;
      body.size = size - total;
      std::size_t consumed = 0;
      beast::error_code ec = Visit([&](auto& stream) {
        beast::get_lowest_layer(stream).expires_at(BodyDeadline());
        return Run(
            [&](auto handler) { bhttp::async_read_some(stream, buffer_, *parser_, handler); },
            &consumed);
      });
      const std::size_t body_bytes = (size - body.size) - total;
      total += body_bytes;
      progress_.Add(Clock::now(), body_bytes);
      framing_bytes_ += consumed > body_bytes ? consumed - body_bytes : 0;
      if (framing_bytes_ > kMaxHeaderBytes || ec == bhttp::error::buffer_overflow) {
        return fail(Error(FramingLimitText()));
      }
      if (ec == bhttp::error::need_buffer) continue;
      if (ec == ssl::error::stream_truncated) ec = EndWithoutCloseNotify();
      if (ec == beast::error::timeout) return fail(BodyTimeout());
      if (ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream) {
        return fail(Error("unexpected EOF", ErrorKind::kUnexpectedEof));
      }
      if (ec) return fail(Error(ErrorText(ec)));
    }
    return total;
  }

  std::optional<std::uint64_t> content_length() const {
    if (parser_->chunked() || !parser_->content_length()) return std::nullopt;
    return *parser_->content_length();
  }

  // A body of announced length goes straight from the connection into the
  // caller's buffer, without a pass through the parser.
  Result<std::size_t> ReadLength(char* data, std::size_t size) {
    if (!remaining_) remaining_ = *parser_->content_length();
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *remaining_));
    std::size_t total = std::min(size, buffer_.size());
    if (total > 0) {
      asio::buffer_copy(asio::buffer(data, total), buffer_.data());
      buffer_.consume(total);
    }
    while (total < size) {
      std::size_t got = 0;
      beast::error_code ec = Visit([&](auto& stream) {
        beast::get_lowest_layer(stream).expires_at(BodyDeadline());
        return Run([&](auto handler) {
          stream.async_read_some(asio::buffer(data + total, size - total),
                                 [&got, handler](beast::error_code e, std::size_t n) {
                                   got = n;
                                   handler(e);
                                 });
        });
      });
      total += got;
      progress_.Add(Clock::now(), got);
      if (!ec) continue;
      *remaining_ -= total;
      Error err = ec == beast::error::timeout ? BodyTimeout()
                  : ec == asio::error::eof || ec == ssl::error::stream_truncated
                      ? Error("unexpected EOF", ErrorKind::kUnexpectedEof)
                      : Error(ErrorText(ec));
      if (total == 0) return Fail(std::move(err));
      pending_error_ = std::move(err);
      return total;
    }
    *remaining_ -= total;
    return total;
  }

  void Close() {
    beast::error_code ignored;
    if (plain_) plain_->socket().close(ignored);
    if (tls_) beast::get_lowest_layer(*tls_).socket().close(ignored);
  }

  int status() const { return status_; }
  const std::string& status_text() const { return status_text_; }
  std::optional<std::string> Header(std::string_view name) const {
    const auto& fields = parser_->get();
    const auto it = fields.find(beast::string_view(name.data(), name.size()));
    if (it == fields.end()) return std::nullopt;
    return std::string(it->value());
  }

 private:
  // Runs one asynchronous operation to its end; the stream's expiry ends it
  // with beast::error::timeout when its time passes first. `transferred`, when
  // given, receives the operation's byte count.
  template <typename Start>
  beast::error_code Run(Start start, std::size_t* transferred = nullptr) {
    beast::error_code result;
    start([&result, transferred](beast::error_code ec, auto&&... rest) {
      result = ec;
      if constexpr (sizeof...(rest) == 1 &&
                    (std::is_integral_v<std::decay_t<decltype(rest)>> && ...)) {
        if (transferred != nullptr) *transferred = static_cast<std::size_t>((rest, ...));
      }
    });
    ioc_.restart();
    // The wait looks at the request to stop now and then; once one came, the
    // connection is closed, which ends the operation at once.
    bool closed = false;
    while (!ioc_.stopped()) {
      ioc_.run_for(std::chrono::milliseconds(kStopPollMilliseconds));
      if (!closed && !ioc_.stopped() && StopSignal() != 0) {
        closed = true;
        CloseStream();
      }
    }
    return result;
  }

  // Closes the connection with its timer, so that nothing is left to wait for.
  void CloseStream() {
    if (plain_) plain_->close();
    if (tls_) beast::get_lowest_layer(*tls_).close();
  }

  Clock::time_point BodyDeadline() const { return std::min(progress_.Deadline(), limit_); }

  // Why the body's deadline passed: the exchange's own limit or too little progress.
  Error BodyTimeout() const {
    if (Clock::now() >= limit_) {
      return Error(fmt::format("net/http: body not complete within the time limit of {}",
                               gotext::DurationText(options_.time_limit)),
                   ErrorKind::kTimeout);
    }
    return Error(
        fmt::format("net/http: body stalled: fewer than {} bytes arrived in {}",
                    options_.progress_bytes, gotext::DurationText(options_.progress_window)),
        ErrorKind::kTimeout);
  }

  template <typename F>
  beast::error_code Visit(F f) {
    if (tls_) return f(*tls_);
    return f(*plain_);
  }

  template <typename Req>
  static void SetProxyAuthorization(Req& req, const Url& proxy) {
    if (!proxy.userinfo.empty()) {
      req.set(bhttp::field::proxy_authorization, "Basic " + Base64(proxy.userinfo));
    }
  }

  // Many servers close TLS connections without a close_notify. A body that
  // runs to the end of the connection is then complete; one with a length or
  // chunks is judged by the parser.
  beast::error_code EndWithoutCloseNotify() {
    beast::error_code ec;
    if (!parser_->chunked() && !parser_->content_length()) {
      parser_->put_eof(ec);
      return ec;
    }
    return bhttp::error::partial_message;
  }

  asio::io_context ioc_;
  Clock::time_point deadline_;      // of connecting and the headers
  Clock::time_point limit_;         // of the whole exchange
  const TransportOptions options_;  // a copy: the response outlives the transport
  ProgressWatch progress_;          // of the body
  std::unique_ptr<ssl::context> ssl_ctx_;
  std::optional<beast::tcp_stream> plain_;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls_;
  beast::flat_buffer buffer_{kMaxBufferBytes};
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser_;
  int status_ = 0;
  std::string status_text_;
  std::optional<Error> pending_error_;
  std::optional<std::uint64_t> remaining_;  // of a body with announced length
  std::size_t framing_bytes_ = 0;           // everything but the body, so far
};

Response::Response(std::unique_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
Response::~Response() { Close(); }
int Response::status() const { return exchange_->status(); }
const std::string& Response::status_text() const { return exchange_->status_text(); }
std::optional<std::string> Response::Header(std::string_view name) const {
  return exchange_->Header(name);
}
std::optional<std::uint64_t> Response::content_length() const {
  return exchange_->content_length();
}
Result<std::size_t> Response::Read(char* data, std::size_t size) {
  if (broken_) return Fail(*broken_);
  try {
    auto read = exchange_->Read(data, size);
    // The connection was closed because the installation is stopping.
    if (Status stop = CheckStop(); !read && !stop) return Fail(stop.error());
    return read;
  } catch (const std::exception& e) {
    broken_ = LibraryError(e.what());
  } catch (...) {
    broken_ = LibraryError("unknown exception");
  }
  Close();
  return Fail(*broken_);
}
void Response::Close() {
  if (exchange_) exchange_->Close();
}

Transport::Transport(TransportOptions options) : options_(std::move(options)) {}

namespace {

// A failure of the exchange with url, worded as `Get "<url>": <reason>`.
Error ExchangeError(std::string_view url, const Error& cause) {
  return Error(fmt::format("Get {}: {}", gotext::Quote(url), cause.message()), cause.kind(),
               cause.sys_errno());
}

Result<std::optional<Url>> ChooseProxy(const TransportOptions& options, const Url& url) {
  if (!options.proxy_override) return ProxyFor(url, options.env);
  auto proxy = ParseProxyUrl(*options.proxy_override);
  if (!proxy) return std::unexpected(proxy.error());
  return std::optional<Url>(*proxy);
}

Result<std::unique_ptr<Exchange>> Open(const TransportOptions& options, const Url& url,
                                       Clock::time_point deadline, Clock::time_point limit) {
  if (url.scheme != "http" && url.scheme != "https") {
    return Fail(fmt::format("unsupported protocol scheme {}", gotext::Quote(url.scheme)),
                ErrorKind::kUnsupportedScheme);
  }
  auto proxy = ChooseProxy(options, url);
  if (!proxy) return std::unexpected(proxy.error());
  auto exchange = std::make_unique<Exchange>(deadline, limit, options);
  if (auto ok = exchange->Connect(*proxy ? **proxy : url, proxy->has_value()); !ok) {
    return std::unexpected(ok.error());
  }
  const bool tls = url.scheme == "https";
  if (tls && *proxy) {
    if (auto ok = exchange->Tunnel(**proxy, url); !ok) return std::unexpected(ok.error());
  }
  if (tls) {
    if (auto ok = exchange->Handshake(url); !ok) return std::unexpected(ok.error());
  }
  const std::optional<Url> plain_proxy = tls ? std::nullopt : *proxy;
  if (auto ok = exchange->Request(url, plain_proxy); !ok) return std::unexpected(ok.error());
  return exchange;
}

// Open, with whatever the HTTP library throws (a header field of 64 KiB or
// more, say) turned into an ordinary failed exchange.
Result<std::unique_ptr<Exchange>> OpenCatching(const TransportOptions& options, const Url& url,
                                               Clock::time_point deadline,
                                               Clock::time_point limit) {
  try {
    return Open(options, url, deadline, limit);
  } catch (const std::exception& e) {
    return Fail(LibraryError(e.what()));
  } catch (...) {
    return Fail(LibraryError("unknown exception"));
  }
}

}  // namespace

Result<std::unique_ptr<Response>> Transport::Get(const std::string& url_text) {
  auto url = ParseUrl(url_text);
  if (!url) return std::unexpected(url.error());
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + options_.connect_timeout;
  const Clock::time_point limit = options_.time_limit > std::chrono::nanoseconds::zero()
                                      ? start + options_.time_limit
                                      : Clock::time_point::max();
  std::string shown = url_text;
  for (int redirects = 0;; ++redirects) {
    if (Status stop = CheckStop(); !stop) return Fail(ExchangeError(shown, stop.error()));
    auto exchange = OpenCatching(options_, *url, deadline, limit);
    if (Status stop = CheckStop(); !exchange && !stop) {
      return Fail(ExchangeError(shown, stop.error()));
    }
    if (!exchange) return Fail(ExchangeError(shown, exchange.error()));
    const auto location = (*exchange)->Header("Location");
    if (!IsRedirect((*exchange)->status()) || !location) {
      return std::make_unique<Response>(std::move(*exchange));
    }
    (*exchange)->Close();
    auto next = ResolveReference(*url, *location);
    if (!next) return Fail(ExchangeError(shown, next.error()));
    url = std::move(next);
    shown = url->Text();
    if (redirects + 1 > options_.max_redirects) {
      return Fail(ExchangeError(
          shown, Error(fmt::format("stopped after {} redirects", options_.max_redirects),
                       ErrorKind::kRedirectLimit)));
    }
  }
}

}  // namespace zelvora::net
