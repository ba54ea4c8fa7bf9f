// Small HTTP(S) servers on 127.0.0.1 for tests: a scripted origin server whose
// handler writes raw response bytes (so it can misbehave on purpose), and a
// forward proxy that records what went through it. Both stop and join their
// threads when destroyed.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/download.h"

namespace zelvora::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
};

// One accepted connection, plain or TLS.
class HttpConnection {
 public:
  HttpConnection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // False once the peer has gone or the server is stopping.
  bool Write(std::string_view data);
  // Reads up to size bytes; 0 at end of stream or on error.
  std::size_t Read(char* data, std::size_t size);
  int fd() const { return fd_; }

 private:
  int fd_;
  SSL* ssl_;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpConnection&)>;

// A complete response with a Content-Length.
std::string HttpResponse(int status, std::string_view reason, std::string_view body,
                         std::string_view extra_headers = "");

class HttpServer {
 public:
  // Serves TLS when cert_file and key_file are given.
  explicit HttpServer(HttpHandler handler, std::string cert_file = "", std::string key_file = "");
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https for a TLS server).
  std::string Url(std::string_view path) const;
  int requests() const { return requests_.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd);

  HttpHandler handler_;
  SSL_CTX* tls_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  // Set by the accepting thread once it has started and waits for connections.
  std::atomic<bool> accepting_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::set<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

// A forward proxy: absolute-form GETs are fetched from their origin and
// CONNECT opens a tunnel, both only to 127.0.0.1.
class ForwardProxy {
 public:
  ForwardProxy();
  int port() const { return server_.port(); }
  std::string Url() const { return server_.Url(""); }
  // "GET http://127.0.0.1:1234/x" or "CONNECT 127.0.0.1:1234", in arrival order.
  std::vector<std::string> Log() const;
  // Proxy-Authorization values seen, in arrival order.
  std::vector<std::string> Authorizations() const;

 private:
  void Handle(const HttpRequest& req, HttpConnection& conn);

  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<std::string> authorizations_;
  HttpServer server_;
};

// A test certificate authority and server certificates for 127.0.0.1 and
// localhost, made with the openssl program in dir.
struct TestPki {
  std::string ca_cert;
  std::string server_cert, server_key;        // signed by the CA
  std::string untrusted_cert, untrusted_key;  // self-signed
};
TestPki MakeTestPki(const std::string& dir);

// Runs a program with arguments, no shell; true when it exits with status 0.
bool RunProgram(const std::vector<std::string>& argv);

// Download options for tests against these servers: retries without waiting,
// and nothing logged.
net::DownloadOptions QuietDownloadOptions();

}  // namespace zelvora::testing
