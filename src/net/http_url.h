// The parts of an http or https address that a download needs, and the
// resolution of a redirect's Location against the address that answered it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvora::net {

struct Url {
  std::string scheme;    // lower case; any scheme is kept, the transport refuses all but http(s)
  std::string userinfo;  // "user:password" before the '@', still percent-encoded
  std::string host;      // lower case; an IPv6 address without its brackets
  std::string port;      // the explicit port, or the scheme's default ("80", "443")
  std::string target;    // path and query as sent in the request line, at least "/"

  // "host:port", with brackets around an IPv6 address.
  std::string HostPort() const;
  // The Host header value: the port only when it is not the scheme's default.
  std::string HostHeader() const;
  // The address again, without userinfo and fragment.
  std::string Text() const;
};

// Parses an absolute address. Texts that are not an address at all fail with
// `parse "<text>": <reason>`; a well-formed address with another scheme parses.
Result<Url> ParseUrl(std::string_view text);

// The address a redirect's Location points to, seen from base.
Result<Url> ResolveReference(const Url& base, std::string_view location);

// The default port of http and https; empty for other schemes.
std::string_view DefaultPort(std::string_view scheme);

}  // namespace zelvora::net
