/*
 * Finds the local IPv4 address the kernel would use to reach a given address. Connecting a raw
 * socket makes the kernel choose a route and bind the socket to a source address, which
 * getsockname then reads back, so connect has to come first.
 */
#include "host/network.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/gotext.h"
#include "fs/logged_fd.h"
#include "settings/build_settings.h"

namespace zelvora::host {
namespace {

// Takes the error number as an argument, so it is captured before formatting can change errno, and
// keeps it in the Error beside the text.
std::unexpected<Error> DialFail(std::string_view probe, std::string_view op, int err) {
  return Fail(Error(fmt::format("dial ip4:icmp {}: {}: {}", probe, op, gotext::ErrnoText(err)),
                    ErrorKind::kGeneric, err));
}

}  // namespace

Result<std::string> GetOutboundIPTowards(std::string_view probe) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
  if (::inet_pton(AF_INET, std::string(probe).c_str(), &remote.sin_addr) != 1) {
    return Fail(fmt::format("dial ip4:icmp {}: invalid IPv4 address", probe));
  }
  fs::LoggedFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP), "icmp socket");
  if (!fd) return DialFail(probe, "socket", errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    return DialFail(probe, "connect", errno);
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return DialFail(probe, "getsockname", errno);
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
    return DialFail(probe, "inet_ntop", errno);
  }
  return std::string(text);
}

Result<std::string> GetOutboundIP() { return GetOutboundIPTowards(settings::kOutboundProbeIpv4); }

}  // namespace zelvora::host
