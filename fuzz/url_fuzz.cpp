// libFuzzer target: addresses, redirect locations and the proxy variables.
// The input's lines are an address, a redirect's Location, NO_PROXY and the
// proxy address. Nothing may crash; an address the transport would fetch
// (http or https, parsed, resolved or chosen as the proxy) has a host, a
// numeric port, a target starting with "/", no byte that could end the request
// line or a header, and parses back to itself from its text; "*" in NO_PROXY
// and loopback hosts never go through the proxy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "net/http_proxy.h"
#include "net/http_url.h"

namespace {

using zelvora::fuzz::Broken;
using zelvora::net::Url;

bool Clean(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

void CheckFetchable(const Url& url, std::string_view from) {
  if (url.scheme != "http" && url.scheme != "https") return;
  if (url.host.empty()) Broken("no host", from);
  if (url.port.empty() || url.port.size() > 5 ||
      url.port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(url.port) > 65535) {
    Broken("bad port", from);
  }
  if (!url.target.starts_with('/')) Broken("target without a slash", from);
  if (!Clean(url.host) || !Clean(url.port) || !Clean(url.target) || !Clean(url.userinfo)) {
    Broken("control byte or space in an address part", from);
  }
  auto again = zelvora::net::ParseUrl(url.Text());
  if (!again) Broken("text of an address does not parse", url.Text());
  if (again->scheme != url.scheme || again->host != url.host || again->port != url.port ||
      again->target != url.target) {
    Broken("text of an address parses to another", url.Text());
  }
}

std::vector<std::string_view> Lines(std::string_view text, std::size_t n) {
  std::vector<std::string_view> lines;
  while (lines.size() + 1 < n) {
    const std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) break;
    lines.push_back(text.substr(0, feed));
    text.remove_prefix(feed + 1);
  }
  lines.push_back(text);
  lines.resize(n);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto lines = Lines(std::string_view(reinterpret_cast<const char*>(data), size), 4);
  const std::string_view address = lines[0], location = lines[1], no_proxy = lines[2],
                         proxy = lines[3];

  if (auto parsed = zelvora::net::ParseProxyUrl(proxy)) {
    if (parsed->scheme != "http") Broken("proxy scheme", proxy);
    CheckFetchable(*parsed, proxy);
  }
  auto url = zelvora::net::ParseUrl(address);
  if (!url) return 0;
  CheckFetchable(*url, address);
  if (url->scheme != "http" && url->scheme != "https") return 0;

  if (auto next = zelvora::net::ResolveReference(*url, location)) CheckFetchable(*next, location);

  (void)zelvora::net::UseProxy(url->host, url->port, no_proxy);
  if (zelvora::net::UseProxy(url->host, url->port, std::string(no_proxy) + ",*")) {
    Broken("\"*\" did not match", url->host);
  }
  if (zelvora::net::UseProxy("localhost", url->port, no_proxy) ||
      zelvora::net::UseProxy("127.0.0.1", url->port, no_proxy) ||
      zelvora::net::UseProxy("::1", url->port, no_proxy)) {
    Broken("loopback through the proxy", no_proxy);
  }
  const zelvora::net::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "NO_PROXY") return std::string(no_proxy);
    if (name == "HTTP_PROXY" || name == "HTTPS_PROXY") return std::string(proxy);
    return std::nullopt;
  };
  auto chosen = zelvora::net::ProxyFor(*url, env);
  if (chosen && *chosen) {
    if ((*chosen)->scheme != "http") Broken("proxy scheme", proxy);
    CheckFetchable(**chosen, proxy);
  }
  return 0;
}
