/*
 * Checks that the outbound address lookup gives the local address used towards a destination, and
 * that a destination which is no IPv4 address is reported as a dial error.
 */
#include "host/network.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace zelvora::host {
namespace {

TEST(NetworkTest, OutboundAddressIsTheRoutesSource) {
  if (::geteuid() != 0) GTEST_SKIP() << "a raw ICMP socket needs root";
  // Loopback traffic to this address also leaves from it, so the result is the same on every host.
  auto local = GetOutboundIPTowards("127.0.0.1");
  ASSERT_TRUE(local.has_value()) << local.error().message();
  EXPECT_EQ(*local, "127.0.0.1");
}

TEST(NetworkTest, InvalidProbeAddress) {
  auto local = GetOutboundIPTowards("not-an-address");
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error().message(), "dial ip4:icmp not-an-address: invalid IPv4 address");
}

}  // namespace
}  // namespace zelvora::host
