// The stand-in server's socket: abstract, so one per network namespace, and each
// simulated host has its own server. The sandbox listens on it before the server starts
// and hands the server the listening descriptor; the stand-in client connects to it.
#pragma once

#include <string_view>

namespace zelvora::simhost {

inline constexpr std::string_view kStubSocketName = "zelvora-simhost-stub";

}  // namespace zelvora::simhost
