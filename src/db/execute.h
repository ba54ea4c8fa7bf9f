// Single statements against the panel's database server: each call parses its
// connection string, opens a connection of its own, sends one statement and
// closes the connection on every way out. Nothing is cached between calls.
//
// Every message these produce has the connection's password masked, in the
// statement they quote and in the client's own error text after it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/client.h"

namespace zelvora::db {

// Parses the connection string ("Failed to connect to the database: %w"),
// connects and pings ("Connection to the database has been lost: %w").
Result<Connection> DbConnect(std::string_view dsn);

// Runs one statement with the given connection string; failures as DbConnect,
// then "Failed to execute SQL-query %s: %w".
Status DbExecuteDsn(std::string_view query, std::string_view dsn);

// DbExecuteDsn with the panel's own credentials (DbGetDsn), read again on every
// call: "Failed to get DSN: %w" when they cannot be had.
Status DbExecute(std::string_view query);

// Runs one query and returns all of its rows; failures as DbExecuteDsn, and
// "Error while reading from DB: %w" when reading the rows breaks off.
Result<std::vector<Row>> DbQueryDsn(std::string_view query, std::string_view dsn);

// The password of a connection string, when it parses and has one: the
// secret masked in its messages.
std::vector<std::string> DsnSecrets(std::string_view dsn);

// err's message with the secrets masked, as a new error without the cause
// chain (which holds the unmasked texts).
Error MaskedError(const Error& err, const std::vector<std::string>& secrets);

}  // namespace zelvora::db
