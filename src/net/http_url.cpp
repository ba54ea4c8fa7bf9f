/*
 * Splits an address into the fields of a Url, prints those fields back, and resolves a redirect's
 * Location. ParseUrl works from left to right: it rejects control characters, takes the scheme,
 * cuts the fragment, then separates userinfo, host, port and target. ParseHostPort fills host and
 * port and needs url.scheme set beforehand, because the default port depends on it.
 * ResolveReference sends absolute and "//host" locations through ParseUrl and builds the others
 * from a copy of the base. Failures come back as errors that quote the text.
 */
#include "net/http_url.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/gotext.h"

namespace zelvora::net {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes from 0x80 up can be in a plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first &&
         (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

std::unexpected<Error> ParseFail(std::string_view text, std::string_view reason) {
  return Fail(fmt::format("parse {}: {}", gotext::Quote(text), reason));
}

bool HasControlOrSpace(std::string_view text) {
  // As unsigned char, bytes from 0x80 up compare above 0x20 and pass; a signed char would make
  // them negative and reject them.
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

bool ValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  // At most five digits get here, so std::stoi sees no more than 99999 and cannot overflow.
  return std::stoi(std::string(port)) <= 65535;
}

// Splits "host[:port]" or "[v6][:port]" into url.host and url.port.
Status ParseHostPort(std::string_view text, std::string_view authority, Url& url) {
  std::string_view host = authority;
  std::string_view port;
  bool port_given = false;  // a ':' after the host, even with nothing behind it
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return ParseFail(text, "missing ']' in host");
    host = authority.substr(1, close - 1);
    // A second '[' would make a host whose text reads back as an unclosed one.
    if (host.find('[') != std::string_view::npos) {
      return ParseFail(text, "invalid character \"[\" in host name");
    }
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':')
        return ParseFail(text, fmt::format("invalid port {} after host", gotext::Quote(rest)));
      port = rest.substr(1);
      port_given = true;
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    port_given = true;
    // An IPv6 address needs brackets: "::1" splits at its last colon into host ":" and port "1",
    // and the colon left in the host rejects it.
    if (host.find(':') != std::string_view::npos) return ParseFail(text, "invalid host");
  }
  // "host:" fails here too, so an empty port further down means that no colon was given.
  if (port_given && !ValidPort(port)) {
    return ParseFail(text, fmt::format("invalid port {} after host",
                                       gotext::Quote(std::string(":") + std::string(port))));
  }
  if (host.empty()) return ParseFail(text, "missing host");
  url.host = Lower(host);
  url.port = port.empty() ? std::string(DefaultPort(url.scheme)) : std::string(port);
  return {};
}

}  // namespace

std::string_view DefaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

std::string Url::HostPort() const {
  const bool v6 = host.find(':') != std::string::npos;
  return v6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

std::string Url::HostHeader() const {
  const bool v6 = host.find(':') != std::string::npos;
  const std::string h = v6 ? fmt::format("[{}]", host) : host;
  // Ports are compared as text: https with "443" prints the bare host, while https with "80" keeps
  // ":80".
  return port == DefaultPort(scheme) ? h : fmt::format("{}:{}", h, port);
}

std::string Url::Text() const { return fmt::format("{}://{}{}", scheme, HostHeader(), target); }

Result<Url> ParseUrl(std::string_view text) {
  if (HasControlOrSpace(text)) return ParseFail(text, "invalid character in URL");
  const std::size_t colon = text.find(':');
  if (colon == 0) return ParseFail(text, "missing protocol scheme");
  Url url;
  std::string_view rest = text;
  if (colon != std::string_view::npos) {
    std::string_view scheme = text.substr(0, colon);
    bool valid = true;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      valid = valid && IsSchemeChar(scheme[i], i == 0);
    // An invalid scheme is no error here: the scheme stays empty and rest keeps the whole text.
    if (valid) {
      url.scheme = Lower(scheme);
      rest = text.substr(colon + 1);
    }
  }
  // The fragment goes before the authority is split, so an '@' or '/' behind the '#' cannot shift
  // the host.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    rest = rest.substr(0, hash);
  }
  if (!rest.starts_with("//")) {
    if (url.scheme == "http" || url.scheme == "https") return ParseFail(text, "missing host");
    // Not fetchable anyway; the transport names the scheme.
    url.target = std::string(rest);
    return url;
  }
  rest.remove_prefix(2);
  // npos is the largest size_t, so the minimum picks whichever delimiter exists, and with neither
  // the authority runs to the end.
  const std::size_t end = std::min(rest.find('/'), rest.find('?'));
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The last '@' separates, so "a@b@host" gives userinfo "a@b" and host "host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  if (auto ok = ParseHostPort(text, authority, url); !ok) return std::unexpected(ok.error());
  url.target = target.empty() ? "/" : std::string(target);
  if (url.target[0] == '?') url.target = "/" + url.target;
  return url;
}

Result<Url> ResolveReference(const Url& base, std::string_view location) {
  const std::size_t colon = location.find(':');
  const std::size_t slash = location.find('/');
  const bool has_scheme = colon != std::string_view::npos && colon > 0 &&
                          (slash == std::string_view::npos || colon < slash);
  if (has_scheme) return ParseUrl(location);
  // Has to precede the test for a single '/', which would take "//h/x" for a path on the base's
  // host.
  if (location.starts_with("//")) return ParseUrl(base.scheme + ":" + std::string(location));
  if (HasControlOrSpace(location)) return ParseFail(location, "invalid character in URL");
  if (const std::size_t hash = location.find('#'); hash != std::string_view::npos) {
    location = location.substr(0, hash);
  }
  // The copy keeps the base's scheme, userinfo, host and port; only the target changes below.
  Url url = base;
  if (location.starts_with('/')) {
    url.target = std::string(location);
  } else if (location.empty()) {
    // The same resource again.
  } else if (location.starts_with('?')) {
    url.target = base.target.substr(0, base.target.find('?')) + std::string(location);
  } else {
    const std::string path = base.target.substr(0, base.target.find('?'));
    // The last path segment and the query are replaced: base "/a/b?x" with "c" gives "/a/c".
    url.target = path.substr(0, path.rfind('/') + 1) + std::string(location);
  }
  return url;
}

}  // namespace zelvora::net
