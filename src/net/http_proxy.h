// Which proxy, if any, carries a request: the usual HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY rules (upper case first, then lower case). Loopback addresses and
// "localhost" never go through a proxy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_url.h"

namespace zelvora::net {

// The environment as the proxy rules read it: the value of a variable, or
// nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> ProcessEnv(std::string_view name);

// The proxy for a request to target, or nullopt for a direct connection. A
// proxy address without a scheme means http; one that cannot be used fails.
Result<std::optional<Url>> ProxyFor(const Url& target, const EnvLookup& env = ProcessEnv);

// A proxy address as the variables hold it; without a scheme it means http.
Result<Url> ParseProxyUrl(std::string_view text);

// True when NO_PROXY-style rules (comma-separated: "*", host suffixes with an
// optional leading "." or "*.", IP addresses, CIDR ranges, each with an
// optional ":port") let a request to host:port use the proxy.
bool UseProxy(std::string_view host, std::string_view port, std::string_view no_proxy);

}  // namespace zelvora::net
