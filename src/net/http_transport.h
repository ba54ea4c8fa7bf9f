// One HTTP GET over a fresh connection: plain or TLS, direct or through a
// proxy, redirects followed, everything from connecting to the last byte of the
// body under one deadline. The body is read by the caller in pieces, so that a
// download of any size needs only the caller's buffer.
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
  // Covers connecting, the request, the response headers and the whole body.
  std::chrono::nanoseconds attempt_timeout = std::chrono::seconds(120);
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

  // Fills up to size bytes of data with the body; 0 once the body is complete.
  // A body that ends before its announced length fails with kUnexpectedEof,
  // one that outlasts the deadline with kTimeout.
  Result<std::size_t> Read(char* data, std::size_t size);
  // Drops the connection, whatever is left of the body.
  void Close();

 private:
  std::unique_ptr<Exchange> exchange_;
};

class Transport {
 public:
  explicit Transport(TransportOptions options = {});

  // GETs url. Failures read as `Get "<url>": <reason>`; an unsupported scheme
  // has kind kUnsupportedScheme, too many redirects kRedirectLimit, an untrusted
  // server certificate kUnknownAuthority, the deadline kTimeout.
  Result<std::unique_ptr<Response>> Get(const std::string& url);

  const TransportOptions& options() const { return options_; }

 private:
  TransportOptions options_;
};

}  // namespace zelvora::net
