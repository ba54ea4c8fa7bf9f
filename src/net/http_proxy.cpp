/*
 * Decides whether a request goes through a proxy, and through which one. ProxyFor picks the
 * variable by the target's scheme, asks UseProxy whether the host is exempt, and only then parses
 * the address, so an unusable proxy address does not fail a request that would bypass it. UseProxy
 * tests the host against the list entry by entry, with addresses compared as 16 bytes and names as
 * lower-case suffixes. Nothing is kept between calls: the variables are looked up again each time.
 */
#include "net/http_proxy.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/gotext.h"

namespace zelvora::net {
namespace {

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped into IPv6), so that
// addresses and ranges of both families compare the same way.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
};

// Accepts a bare address only, without brackets, port or prefix length; callers take nullopt to
// mean a host name.
std::optional<IpAddress> ParseIp(std::string_view text) {
  IpAddress ip;
  const std::string s(text);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip.v4 = true;
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(ip.bytes.data() + 12, &v4, 4);
    return ip;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(ip.bytes.data(), &v6, 16);
    ip.v4 = ip.bytes[10] == 0xff && ip.bytes[11] == 0xff &&
            std::all_of(ip.bytes.begin(), ip.bytes.begin() + 10,
                        [](unsigned char b) { return b == 0; });
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const IpAddress& ip) {
  if (ip.v4) return ip.bytes[12] == 127;
  static constexpr std::array<unsigned char, 16> kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0, 0, 0, 1};
  return ip.bytes == kV6Loopback;
}

// "10.0.0.0/8" or "fd00::/8" holding ip.
bool CidrContains(std::string_view cidr, const IpAddress& ip) {
  // EntryMatches calls this only for entries with a slash, so the position is valid.
  const std::size_t slash = cidr.find('/');
  const auto net = ParseIp(cidr.substr(0, slash));
  const std::string_view bits_text = cidr.substr(slash + 1);
  // At most three digits and nothing else keeps atoi within range and refuses signs.
  if (!net || bits_text.empty() || bits_text.size() > 3 ||
      !std::all_of(bits_text.begin(), bits_text.end(),
                   [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  int bits = std::atoi(std::string(bits_text).c_str());
  if (bits > (net->v4 ? 32 : 128)) return false;
  if (net->v4 != ip.v4) return false;
  if (net->v4) bits += 96;
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((net->bytes[i] & mask) != (ip.bytes[i] & mask)) return false;
  }
  return true;
}

// Lower-cases as well as trims. The host and the list entries both pass through here, which makes
// matching ignore case.
std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Splits "host:port" or "[v6]:port"; an entry without a port keeps it empty.
void SplitEntry(std::string_view entry, std::string& host, std::string& port) {
  host = std::string(entry);
  port.clear();
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return;
    host = std::string(entry.substr(1, close - 1));
    if (entry.size() > close + 1 && entry[close + 1] == ':')
      port = std::string(entry.substr(close + 2));
    return;
  }
  const std::size_t colon = entry.rfind(':');
  // Only a lone colon separates a port. A bare IPv6 address such as fd00::1 has several and stays
  // whole.
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    host = std::string(entry.substr(0, colon));
    port = std::string(entry.substr(colon + 1));
  }
}

bool EntryMatches(std::string_view entry, std::string_view host, std::string_view port,
                  const std::optional<IpAddress>& ip) {
  // Ranges apply to hosts given as addresses; a name is not resolved to test it.
  if (entry.find('/') != std::string_view::npos) return ip && CidrContains(entry, *ip);
  std::string phost, pport;
  SplitEntry(entry, phost, pport);
  if (phost.empty()) return false;
  const bool port_ok = pport.empty() || pport == port;
  // An address entry is settled here, so it is not tried as a name suffix.
  if (const auto pip = ParseIp(phost)) return ip && pip->bytes == ip->bytes && port_ok;
  // "foo.com" matches foo.com and its subdomains; ".foo.com" and "*.foo.com" only subdomains.
  if (phost.starts_with("*.")) phost.erase(0, 1);
  const bool match_host = phost[0] != '.';
  if (match_host) phost = "." + phost;
  const bool name_ok =
      host.ends_with(phost) || (match_host && host == std::string_view(phost).substr(1));
  return name_ok && port_ok;
}

// An empty value counts as unset, so an empty upper-case variable still lets the lower-case one
// apply.
std::optional<std::string> FirstSet(const EnvLookup& env, std::string_view upper,
                                    std::string_view lower) {
  if (auto v = env(upper); v && !v->empty()) return v;
  if (auto v = env(lower); v && !v->empty()) return v;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ProcessEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool UseProxy(std::string_view host_in, std::string_view port, std::string_view no_proxy) {
  const std::string host = Trim(host_in);
  if (host.empty()) return true;
  if (host == "localhost") return false;
  const auto ip = ParseIp(host);
  if (ip && IsLoopback(*ip)) return false;
  std::size_t start = 0;
  // The end position itself is still visited, and the step past it ends the loop: for "a,b" start
  // runs 0, 2, 4.
  while (start <= no_proxy.size()) {
    std::size_t comma = no_proxy.find(',', start);
    if (comma == std::string_view::npos) comma = no_proxy.size();
    const std::string entry = Trim(no_proxy.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return false;
    if (EntryMatches(entry, host, port, ip)) return false;
  }
  return true;
}

Result<std::optional<Url>> ProxyFor(const Url& target, const EnvLookup& env) {
  std::optional<std::string> proxy;
  if (target.scheme == "https") {
    proxy = FirstSet(env, "HTTPS_PROXY", "https_proxy");
  } else {
    proxy = FirstSet(env, "HTTP_PROXY", "http_proxy");
  }
  if (!proxy) return std::nullopt;
  const std::string no_proxy = FirstSet(env, "NO_PROXY", "no_proxy").value_or("");
  if (!UseProxy(target.host, target.port, no_proxy)) return std::nullopt;

  auto parsed = ParseProxyUrl(*proxy);
  if (!parsed) return std::unexpected(parsed.error());
  return std::optional<Url>(*parsed);
}

Result<Url> ParseProxyUrl(std::string_view text) {
  auto parsed = ParseUrl(text);
  // An address without a scheme may fail to parse or yield no host, so it gets a second try as
  // http. A failure reported below is that of the second try.
  if (!parsed || parsed->host.empty()) parsed = ParseUrl("http://" + std::string(text));
  if (!parsed) return WrapFail("invalid proxy address " + gotext::Quote(text), parsed.error());
  // Targets with https use an http proxy too, through a CONNECT tunnel. The error kind tells
  // RetryingClient not to repeat the request.
  if (parsed->scheme != "http") {
    return Fail(fmt::format("invalid proxy address {}: unsupported proxy scheme {}",
                            gotext::Quote(text), gotext::Quote(parsed->scheme)),
                ErrorKind::kUnsupportedScheme);
  }
  return parsed;
}

}  // namespace zelvora::net
