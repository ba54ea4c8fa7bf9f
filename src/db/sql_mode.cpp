/*
 * Opens a short-lived root session, reads the server's sql_mode variable and turns a forbidden
 * mode, or any failure on the way, into an error status.
 */
#include "db/sql_mode.h"

#include <fmt/format.h>

namespace zelvora::db {
namespace {

// With an empty password, Session::Open records no secret, so this session's messages have nothing
// to mask.
const Credentials kRootWithoutPassword{.user = "root", .database = "mysql", .password = ""};

// Guarantees two non-NULL columns, name then value; ValidateSQLMode dereferences row[1] relying on
// it.
Status CheckSqlModeRow(const Row& row) {
  if (row.size() != 2) return Fail(fmt::format("expected 2 columns, got {}", row.size()));
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (!row[i]) return Fail(fmt::format("column {} is NULL", i + 1));
  }
  return {};
}

}  // namespace

Status ValidateSQLMode(const Endpoint& endpoint) {
  auto session = Session::Open(kRootWithoutPassword, endpoint);
  if (!session) return Fail(session.error());
  auto rows = session->Query(kSqlModeQuery);
  if (!rows) return Fail(rows.error());
  for (const Row& row : *rows) {
    if (auto read = CheckSqlModeRow(row); !read) {
      return WrapFail(
          fmt::format("Failed to read row in the result of the SQL-query {}", kSqlModeQuery),
          read.error());
    }
    // The value is a comma-separated list, so a substring search finds the mode in
    // "NO_ZERO_DATE,STRICT_TRANS_TABLES" too.
    if (row[1]->find(kForbiddenSqlMode) != std::string::npos) {
      return Fail(fmt::format(
          "Incompatible SQL-mode: {}. Please disable this mode permanently and restart the "
          "installation",
          kForbiddenSqlMode));
    }
  }
  return {};
}

}  // namespace zelvora::db
