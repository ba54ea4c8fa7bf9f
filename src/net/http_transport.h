// One HTTP GET over a fresh connection: plain or TLS, direct or through a
// proxy, redirects followed. Connecting and the response headers have one time
// limit; the body may take as long as it keeps arriving (see ProgressWatch),
// within the whole exchange's limit when the caller sets one.
// The body is read by the caller in pieces, so that a download of any size
// needs only the caller's buffer; what the server sends besides the body
// (headers, chunk headers and extensions, trailers) is held to one limit, and
// nothing the HTTP library throws leaves this layer: it becomes an Error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_proxy.h"

namespace zelvora::net {

struct TransportOptions {
  // Covers connecting, the TLS handshake, the request and the response headers
  // (of every redirect on the way).
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(120);
  // A body is cut off when fewer than progress_bytes of it arrive in any
  // progress_window: 120 KiB in 120 s is an average of 1 KiB/s, so a server
  // that drips cannot hold a download of gibibytes for weeks.
  std::chrono::nanoseconds progress_window = std::chrono::seconds(120);
  std::uint64_t progress_bytes = 120 << 10;
  // Covers the whole exchange, from connecting to the body's last byte, however
  // steadily it arrives; zero: no such limit.
  std::chrono::nanoseconds time_limit{0};
  int max_redirects = 10;
  // Proxy variables and the SSL_CERT_FILE / SSL_CERT_DIR overrides.
  EnvLookup env = ProcessEnv;
  // Sends every request through this proxy whatever the environment says.
  // Tests use it to reach a proxy on loopback, which the rules never choose.
  std::optional<std::string> proxy_override;
};

class Exchange;

// A response whose headers have arrived; the body is read with Read.
class Response {
 public:
  explicit Response(std::unique_ptr<Exchange> exchange);
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  int status() const;
  // The status line's code and reason, as "503 Service Unavailable".
  const std::string& status_text() const;
  std::optional<std::string> Header(std::string_view name) const;
  // The length the headers announce; none for a chunked body or one that runs
  // to the end of the connection.
  std::optional<std::uint64_t> content_length() const;

  // Fills up to size bytes of data with the body; 0 once the body is complete.
  // A body that ends before its announced length fails with kUnexpectedEof,
  // one that stops making progress or passes the exchange's time limit with
  // kTimeout.
  Result<std::size_t> Read(char* data, std::size_t size);
  // Drops the connection, whatever is left of the body.
  void Close();

 private:
  std::unique_ptr<Exchange> exchange_;
  std::optional<Error> broken_;  // what the library threw while reading the body
};

class Transport {
 public:
  explicit Transport(TransportOptions options = {});

  // GETs url. Failures read as `Get "<url>": <reason>`; an unsupported scheme
  // has kind kUnsupportedScheme, too many redirects kRedirectLimit, an untrusted
  // server certificate kUnknownAuthority, the connect time limit kTimeout.
  Result<std::unique_ptr<Response>> Get(const std::string& url);

  const TransportOptions& options() const { return options_; }

 private:
  TransportOptions options_;
};

}  // namespace zelvora::net
