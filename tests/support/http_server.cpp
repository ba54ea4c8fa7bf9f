/*
 * Serves HTTP or HTTPS on a loopback port for tests, with one thread accepting connections and a
 * further thread for each connection. Serve does the TLS handshake, parses one request head, calls
 * the handler and closes the connection. The forward proxy is such a server whose handler relays
 * bytes to another loopback port. The mutex guards the open descriptors, which the destructor uses
 * to wake blocked threads before joining them. The rest runs the openssl program to make throwaway
 * certificates and builds download options that neither wait nor log.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace zelvora::testing {
namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads up to the blank line and splits the head into method, target and headers. Bytes of a body
// that arrive along with the head are dropped. False means the peer closed early, the head grew
// too long or the first line lacks its two spaces.
bool ReadRequest(HttpConnection& conn, HttpRequest& req) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // The limit is tested before each read, so a head can exceed it by at most one buffer.
    if (head.size() > 65536) return false;
    const std::size_t n = conn.Read(buf, sizeof buf);
    if (n == 0) return false;
    head.append(buf, n);
  }
  head.resize(head.find("\r\n\r\n"));
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const std::size_t sp1 = first.find(' ');
  // Without a first space, sp1 + 1 wraps to 0 and the search merely starts over; the check below
  // still refuses the line.
  const std::size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  req.method = first.substr(0, sp1);
  // For "GET /a.tar.gz HTTP/1.1" the spaces are at 3 and 13, so 9 characters are taken from
  // position 4.
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    // On the last header this is npos, the length below becomes huge and substr clamps it to the
    // end, after which the loop stops.
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Names are stored in lower case for lookups; a repeated header replaces the earlier value.
    req.headers[Lower(line.substr(0, colon))] = value;
  }
  return true;
}

// Returns a connected descriptor that the caller must close, or -1.
int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies bytes both ways until either side closes.
void Relay(int a, int b) {
  char buf[65536];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    // Ten seconds without traffic in either direction also end the relay.
    if (::poll(fds, 2, 10000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well, so that bytes still buffered are passed on before read reports
      // the end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) return;
      // 1 - i picks the opposite side; a short send is treated as a closed peer.
      if (::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }
}

// "127.0.0.1:1234" or "http://127.0.0.1:1234/x" -> port, or -1 for any other host.
int LoopbackPort(std::string_view target, std::string& path) {
  if (target.starts_with("http://")) target.remove_prefix(7);
  const std::size_t slash = target.find('/');
  path = slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
  const std::string_view authority = target.substr(0, slash);
  if (!authority.starts_with("127.0.0.1:")) return -1;
  // The prefix is 10 characters long. atoi gives 0 when no digits follow, which the caller rejects
  // along with -1.
  return std::atoi(std::string(authority.substr(10)).c_str());
}

}  // namespace

bool HttpConnection::Write(std::string_view data) {
  // One send may take only part of the data, so the loop drops what was taken and goes on with the
  // rest.
  while (!data.empty()) {
    const int n = ssl_ != nullptr
                      ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                      : static_cast<int>(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t HttpConnection::Read(char* data, std::size_t size) {
  const int n = ssl_ != nullptr ? SSL_read(ssl_, data, static_cast<int>(size))
                                : static_cast<int>(::read(fd_, data, size));
  // End of stream and errors both come back as 0, so callers cannot tell them apart.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string HttpResponse(int status, std::string_view reason, std::string_view body,
                         std::string_view extra_headers) {
  // extra_headers is placed right before the blank line, so each header in it must end with its
  // own CRLF.
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}",
                     status, reason, body.size(), extra_headers, body);
}

HttpServer::HttpServer(HttpHandler handler, std::string cert_file, std::string key_file)
    : handler_(std::move(handler)) {
  if (!cert_file.empty()) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(tls_, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("test server: cannot load " + cert_file);
    }
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the kernel picks a free one and getsockname writes it back for
  // port_.
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  // A test that forks once the server stands must not find the new thread in
  // the middle of its start-up, holding a lock of the allocator that the child
  // would then wait on forever: the server is ready once the thread waits in
  // accept, where it holds none.
  while (!accepting_) std::this_thread::yield();
}

HttpServer::~HttpServer() {
  // Set before the shutdown, because the accept loop ends only when accept fails while this flag
  // is set.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the accept thread is gone, no new connection can be added to the lists used below.
  accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting the sockets down wakes threads blocked on a read; closing them is left to Serve.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // The mutex must be free here, since each Serve takes it before it ends.
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
  if (tls_ != nullptr) SSL_CTX_free(tls_);
}

std::string HttpServer::Url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", tls_ != nullptr ? "https" : "http", port_, path);
}

void HttpServer::AcceptLoop() {
  accepting_ = true;
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    // The descriptor is listed before its thread starts, so Serve always finds it there to erase.
    open_fds_.insert(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HttpServer::Serve(int fd) {
  SSL* ssl = nullptr;
  bool ok = true;
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    // After a failed handshake the handler is skipped, but the cleanup below still runs.
    ok = SSL_accept(ssl) == 1;
  }
  HttpConnection conn(fd, ssl);
  HttpRequest req;
  if (ok && ReadRequest(conn, req)) {
    // Counted before the handler runs, and only for requests whose head could be parsed.
    ++requests_;
    handler_(req, conn);
  }
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  // Erasing and closing under one lock keeps the destructor from shutting down a number that was
  // closed and has since been reused.
  std::lock_guard lock(mutex_);
  open_fds_.erase(fd);
  ::close(fd);
}

ForwardProxy::ForwardProxy()
    : server_([this](const HttpRequest& req, HttpConnection& conn) { Handle(req, conn); }) {}

std::vector<std::string> ForwardProxy::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> ForwardProxy::Authorizations() const {
  std::lock_guard lock(mutex_);
  return authorizations_;
}

// Logs the request first, so refused targets are recorded too, then connects to the loopback port
// it names. Any other host gets a 502.
void ForwardProxy::Handle(const HttpRequest& req, HttpConnection& conn) {
  {
    std::lock_guard lock(mutex_);
    log_.push_back(req.method + " " + req.target);
    // ReadRequest stored the names in lower case, so this finds the header however the client
    // spelled it.
    if (auto it = req.headers.find("proxy-authorization"); it != req.headers.end()) {
      authorizations_.push_back(it->second);
    }
  }
  std::string path;
  const int port = LoopbackPort(req.target, path);
  const int upstream = port > 0 ? ConnectLoopback(port) : -1;
  if (upstream < 0) {
    conn.Write(HttpResponse(502, "Bad Gateway", "no route\n"));
    return;
  }
  if (req.method == "CONNECT") {
    // Relay works on the raw descriptor, which suits this server because it is created without a
    // certificate.
    if (conn.Write("HTTP/1.1 200 Connection established\r\n\r\n")) Relay(conn.fd(), upstream);
  } else {
    // The absolute target becomes a plain path, and the client's own headers are not forwarded.
    // "Connection: close" asks the upstream to close after its answer, which ends the relay.
    const std::string head =
        fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", req.method,
                    path, port);
    if (::send(upstream, head.data(), head.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(head.size())) {
      Relay(conn.fd(), upstream);
    }
  }
  ::close(upstream);
}

// Runs a program found through PATH with its input and output on /dev/null. True means it exited
// with status 0; a failed exec shows up as 127.
bool RunProgram(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp needs a null pointer to mark the end of the arguments.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TestPki MakeTestPki(const std::string& dir) {
  const std::string cnf = dir + "/openssl.cnf";
  std::ofstream(cnf) << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = test\n"
                        "[v3_ca]\nbasicConstraints = critical,CA:TRUE\n"
                        "keyUsage = critical,keyCertSign,cRLSign\n"
                        "[v3_srv]\nbasicConstraints = CA:FALSE\n"
                        "subjectAltName = IP:127.0.0.1,DNS:localhost\n"
                        "extendedKeyUsage = serverAuth\n";
  TestPki pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", dir + "/untrusted.pem",
              dir + "/untrusted.key"};
  // Each certificate gets a new P-256 key, and -nodes leaves it unencrypted so that it loads
  // without a passphrase.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The order matters: signing the server certificate needs the CA key and the request written by
  // the two steps before it. The last certificate has the same server extensions but is
  // self-signed, so trusting the CA does not cover it.
  const bool ok =
      RunProgram(
          with({"openssl", "req", "-x509", "-config", cnf, "-extensions", "v3_ca", "-days", "2",
                "-subj", "/CN=Zelvora Test CA", "-keyout", dir + "/ca.key", "-out", pki.ca_cert},
               ec)) &&
      RunProgram(with({"openssl", "req", "-new", "-config", cnf, "-subj", "/CN=127.0.0.1",
                       "-keyout", pki.server_key, "-out", dir + "/server.csr"},
                      ec)) &&
      RunProgram({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", pki.ca_cert,
                  "-CAkey", dir + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", cnf,
                  "-extensions", "v3_srv", "-out", pki.server_cert}) &&
      RunProgram(
          with({"openssl", "req", "-x509", "-config", cnf, "-extensions", "v3_srv", "-days", "2",
                "-subj", "/CN=127.0.0.1", "-keyout", pki.untrusted_key, "-out", pki.untrusted_cert},
               ec));
  if (!ok) throw std::runtime_error("test PKI: the openssl program failed");
  return pki;
}

net::DownloadOptions QuietDownloadOptions() {
  net::DownloadOptions o;
  // Retries go ahead at once, because the wait between them does nothing.
  o.retry.sleep = [](std::chrono::nanoseconds) {};
  o.retry.log = [](std::string_view) {};
  o.error_log = [](std::string_view) {};
  return o;
}

}  // namespace zelvora::testing
