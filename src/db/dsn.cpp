/*
 * Cuts a connection string apart at its fixed delimiters and puts one together again. ParseDsn
 * splits the text at the address marker, tests the shape of the address half, then fills a Dsn and
 * tests its fields; the first failed test decides the message. FormatDsn writes the same form back
 * from the fields and checks nothing itself.
 */
#include "db/dsn.h"

#include <fmt/format.h>

namespace zelvora::db {
namespace {

constexpr std::string_view kAddressStart = "@unix(";

std::unexpected<Error> Invalid(std::string_view what) {
  return Fail(fmt::format("invalid connection string: {}", what));
}

}  // namespace

Result<Dsn> ParseDsn(std::string_view text) {
  if (text.empty()) return Invalid("empty");
  // The client library takes C strings: a NUL would silently cut a value short.
  if (text.find('\0') != std::string_view::npos) return Invalid("it holds a NUL byte");
  // Searching from the end keeps a marker inside the password: "bob:a@unix(b@unix(/s)/db" gives
  // password "a@unix(b", socket "/s" and database "db".
  const std::size_t at = text.rfind(kAddressStart);
  if (at == std::string_view::npos) return Invalid("no \"@unix(\" after the user name");
  const std::string_view credentials = text.substr(0, at);
  const std::string_view address = text.substr(at + kAddressStart.size());
  const std::size_t slash = address.rfind('/');
  // A slash at 0 is refused first, since slash - 1 would wrap around.
  if (slash == std::string_view::npos || slash == 0 || address[slash - 1] != ')') {
    return Invalid("no \")/\" and database name after the socket path");
  }

  Dsn dsn;
  // Without a colon, npos makes substr return the whole part as the user name.
  const std::size_t colon = credentials.find(':');
  dsn.user = credentials.substr(0, colon);
  if (colon != std::string_view::npos) {
    dsn.has_password = true;
    dsn.password = credentials.substr(colon + 1);
  }
  dsn.socket = address.substr(0, slash - 1);
  dsn.database = address.substr(slash + 1);
  if (dsn.user.empty()) return Invalid("no user name");
  if (dsn.socket.empty()) return Invalid("no socket path inside \"unix()\"");
  if (!dsn.socket.starts_with('/')) return Invalid("the socket path is not absolute");
  if (dsn.database.empty()) return Invalid("no database name after the socket path");
  return dsn;
}

std::string FormatDsn(const Dsn& dsn) {
  const std::string credentials =
      dsn.has_password ? fmt::format("{}:{}", dsn.user, dsn.password) : dsn.user;
  return fmt::format("{}@unix({})/{}", credentials, dsn.socket, dsn.database);
}

}  // namespace zelvora::db
