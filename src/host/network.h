// The host's outbound IPv4 address: the local address of the interface that
// carries the route to the public internet.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvora::host {

// Connects a raw ICMP socket (superuser only) to the build-time probe address;
// the kernel picks the local address of the route. Nothing is sent.
Result<std::string> GetOutboundIP();

// The same towards another dotted IPv4 address, for tests.
Result<std::string> GetOutboundIPTowards(std::string_view probe);

}  // namespace zelvora::host
