/*
 * Binds a TCP socket to port 0 on the loopback address, so the kernel assigns a free port, and
 * reports that port to the caller as text.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zelvora::testing {

UniqueFd LoopbackListener(std::string& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(fd.get(), 1), 0);
  // Overwrites the zero port with the assigned one, in network byte order.
  EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  port = std::to_string(ntohs(address.sin_port));
  return fd;
}

}  // namespace zelvora::testing
