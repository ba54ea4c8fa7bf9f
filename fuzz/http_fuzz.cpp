// libFuzzer target: HTTP responses read by the transport's own parser. A
// loopback server answers Transport::Get with the input's bytes (status line,
// headers, a body of any framing) and closes; the first input byte picks the
// size of the reader's buffer. Nothing may crash or throw out of the
// transport, a failure reads `Get "<url>": ...`, no more body comes out than
// was sent, and a body that ends cleanly has the length the headers announce.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "net/http_transport.h"

namespace {

using zelvora::fuzz::Broken;

constexpr std::size_t kReadSizes[] = {1, 7, 4096, 65536};

int listener = -1;
std::string url;

void Listen() {
  ::signal(SIGPIPE, SIG_IGN);
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Broken("listen", "failed");
  }
  url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/file";
}

// Answers one connection with response, sent at once: the request is read
// only while waiting for the client's close (so that the close sends no
// reset), which spares a delayed acknowledgement per input. The server ends
// its side first, so that the many closed connections wait out TIME_WAIT here
// and do not use up the client's ports.
void Serve(std::string_view response) {
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, 10000) != 1) return;
  const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return;
  for (std::size_t sent = 0; sent < response.size();) {
    const ssize_t n = ::send(conn, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(conn, SHUT_WR);
  char buf[4096];
  while (::recv(conn, buf, sizeof buf, 0) > 0) {
  }
  ::close(conn);
}

void ReadBody(zelvora::net::Response& response, std::size_t read_size, std::size_t sent) {
  std::vector<char> buffer(read_size);
  std::size_t total = 0;
  for (;;) {
    auto n = response.Read(buffer.data(), buffer.size());
    if (!n) return;
    if (*n > buffer.size()) Broken("read past the buffer", std::to_string(*n));
    total += *n;
    if (total > sent) Broken("more body than was sent", std::to_string(total));
    if (*n == 0) break;
  }
  if (const auto length = response.content_length(); length && *length != total) {
    Broken("body length differs from Content-Length", std::to_string(total));
  }
  auto after = response.Read(buffer.data(), buffer.size());
  if (after && *after != 0) Broken("body after its end", std::to_string(*after));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (listener < 0) {
    zelvora::fuzz::WorkDir();
    Listen();
  }
  if (size == 0) return 0;
  const std::size_t read_size = kReadSizes[data[0] % std::size(kReadSizes)];
  const std::string_view response(reinterpret_cast<const char*>(data) + 1, size - 1);

  zelvora::net::TransportOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.progress_window = std::chrono::seconds(10);
  options.progress_bytes = 1;
  options.max_redirects = 0;  // a Location is resolved but never followed
  options.env = [](std::string_view) { return std::nullopt; };
  std::thread server(Serve, response);
  {
    zelvora::net::Transport transport(options);
    auto got = transport.Get(url);
    if (!got) {
      if (!got.error().message().starts_with("Get \"")) {
        Broken("message without its address", got.error().message());
      }
    } else {
      const std::string& status = (*got)->status_text();
      if (!status.starts_with(std::to_string((*got)->status()))) Broken("status text", status);
      ReadBody(**got, read_size, response.size());
    }
  }
  server.join();
  return 0;
}
