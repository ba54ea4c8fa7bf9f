// A session with the panel's database server: one connection over the
// server's Unix socket, opened from a structure (never from text read back),
// used for all statements of a step and closed with the object.
//
// Every message has the session's password masked, in the statement it quotes
// and in the client's own error text after it. The client's errors read as
// operators know them from MySQL tools: "Error 1045 (28000): Access denied for
// user ...".
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/credentials.h"

struct st_mysql;

namespace zelvora::db {

// The socket the installer configures the server to listen on, and the only
// one it connects to.
inline constexpr std::string_view kSocketPath = "/var/lib/mysql/mysql.sock";

// How long the client waits: for the connection and the server's greeting,
// and for each read and write after it. A server that stalls ends the session
// with the client's "Lost connection" error instead of holding the step.
struct Timeouts {
  std::chrono::seconds connect{30};
  std::chrono::seconds read{120};
  std::chrono::seconds write{120};
};

// Where the session connects: the installer's server. Tests point it at a
// private server or a fake one, with short limits.
struct Endpoint {
  std::string socket{kSocketPath};
  Timeouts timeouts;
};

// One row of a result, each column as text; NULL is std::nullopt.
using Row = std::vector<std::optional<std::string>>;

class Session {
 public:
  // Connects as creds.user (with creds.password unless it is empty) to
  // creds.database and checks that the server answers. User and database
  // names hold letters, digits and "_" only.
  //   "Failed to connect to the database: %w"          the settings are unusable
  //   "Connection to the database has been lost: %w"   connecting or the login failed
  static Result<Session> Open(const Credentials& creds, const Endpoint& endpoint = {});

  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session() = default;

  // Sends one statement; rows it returns are read and dropped.
  //   "Failed to execute SQL-query %s: %w"
  Status Execute(std::string_view statement);
  // Sends one statement and returns all of its rows; failures as Execute, and
  //   "Error while reading from DB: %w" when reading the rows breaks off.
  Result<std::vector<Row>> Query(std::string_view statement);

  // value as the content of an SQL string literal, escaped by the client
  // library for this connection: with backslashes, or by doubling quotes
  // under NO_BACKSLASH_ESCAPES, so the server's SQL mode cannot end the
  // literal early.
  std::string Escape(std::string_view value) const;

  // What every message of this session masks: its password.
  const std::vector<std::string>& secrets() const { return secrets_; }

 private:
  struct Close {
    void operator()(st_mysql* mysql) const;
  };
  Session(st_mysql* mysql, std::vector<std::string> secrets)
      : mysql_(mysql), secrets_(std::move(secrets)) {}

  Error ClientError() const;

  std::unique_ptr<st_mysql, Close> mysql_;
  std::vector<std::string> secrets_;
};

// A session as the panel's account, with the values of the credentials file
// below `root` ("" on a real host).
//   "Failed to get DSN: Failed to get DB connection settings: %w" when they
//   cannot be had; then as Session::Open.
Result<Session> OpenPanelSession(const Endpoint& endpoint = {}, std::string_view root = "");

// Fails with "invalid <what> %q: only letters, digits and _ are allowed"
// unless name is a plain name: what a user or database name may be where it
// goes into a statement or to the server.
Status CheckName(std::string_view what, std::string_view name);

// err's message with the secrets masked, as a new error without the cause
// chain (which holds the unmasked texts).
Error MaskedError(const Error& err, const std::vector<std::string>& secrets);

}  // namespace zelvora::db
