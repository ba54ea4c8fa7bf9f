/*
 * Runs statements over short-lived connections and masks the connection's password in their
 * errors. DbConnect is the common entry: the other calls go through it and pass its errors on
 * unchanged, as they are masked already. Errors that arise later go through MaskedFail with the
 * secrets from DsnSecrets.
 */
#include "db/execute.h"

#include <fmt/format.h>

#include "base/secret_mask.h"
#include "db/credentials.h"

namespace zelvora::db {
namespace {

std::unexpected<Error> MaskedFail(std::string_view context, const Error& cause,
                                  const std::vector<std::string>& secrets) {
  // Both halves are masked, since the context can quote a statement that carries the password.
  return Fail(Error::Wrap(MaskSecrets(context, secrets), MaskedError(cause, secrets)));
}

std::string QueryContext(std::string_view query) {
  return fmt::format("Failed to execute SQL-query {}", query);
}

}  // namespace

std::vector<std::string> DsnSecrets(std::string_view dsn) {
  auto parsed = ParseDsn(dsn);
  // An unparsable string gives no secrets; DbConnect then reports one of ParseDsn's fixed texts,
  // which do not quote the string.
  if (!parsed || parsed->password.empty()) return {};
  return {parsed->password};
}

Error MaskedError(const Error& err, const std::vector<std::string>& secrets) {
  return Error(MaskSecrets(err.message(), secrets), err.kind());
}

Result<Connection> DbConnect(std::string_view dsn) {
  const std::vector<std::string> secrets = DsnSecrets(dsn);
  auto parsed = ParseDsn(dsn);
  if (!parsed) return MaskedFail("Failed to connect to the database", parsed.error(), secrets);
  auto conn = Connection::Open(*parsed);
  if (!conn) return MaskedFail("Connection to the database has been lost", conn.error(), secrets);
  return conn;
}

Status DbExecuteDsn(std::string_view query, std::string_view dsn) {
  auto conn = DbConnect(dsn);
  if (!conn) return Fail(conn.error());
  if (auto done = conn->Execute(query); !done) {
    return MaskedFail(QueryContext(query), done.error(), DsnSecrets(dsn));
  }
  return {};
}

Status DbExecute(std::string_view query) {
  auto dsn = DbGetDsn();
  if (!dsn) return WrapFail("Failed to get DSN", dsn.error());
  return DbExecuteDsn(query, *dsn);
}

Result<std::vector<Row>> DbQueryDsn(std::string_view query, std::string_view dsn) {
  auto conn = DbConnect(dsn);
  if (!conn) return Fail(conn.error());
  const std::vector<std::string> secrets = DsnSecrets(dsn);
  auto rows = conn->Query(query);
  if (!rows) return MaskedFail(QueryContext(query), rows.error(), secrets);
  std::vector<Row> all;
  for (;;) {
    auto row = rows->Next();
    // A read that breaks off discards the rows gathered so far, so callers get the full result or
    // an error.
    if (!row) return MaskedFail("Error while reading from DB", row.error(), secrets);
    if (!*row) return all;
    all.push_back(std::move(**row));
  }
}

}  // namespace zelvora::db
