// Connection strings of the panel's database: "user[:password]@unix(socket)/database".
// The server listens on its Unix socket only, so no other address form exists.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvora::db {

inline constexpr std::string_view kSocketPath = "/var/lib/mysql/mysql.sock";

struct Dsn {
  std::string user;
  std::string password;
  bool has_password = false;  // "user:@..." has an empty password, "user@..." none
  std::string socket;
  std::string database;
};

// Splits a connection string. The user name ends at the first colon, the
// password (which may hold colons and at signs) at the last "@unix("; the
// socket path ends at the ")" right before the last slash, and the database
// name is what follows that slash. A malformed string fails with
// "invalid connection string: <what is wrong>", which never quotes the string,
// so a password cannot leak through it.
Result<Dsn> ParseDsn(std::string_view text);

// The connection string of a Dsn, as ParseDsn reads it back.
std::string FormatDsn(const Dsn& dsn);

}  // namespace zelvora::db
