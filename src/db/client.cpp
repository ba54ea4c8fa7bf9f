#include "db/client.h"

#include <fmt/format.h>
#include <mysql.h>

#pragma weak mysql_port

namespace zelvora::db {
namespace {

Error ClientError(MYSQL* mysql) {
  return Error(fmt::format("Error {} ({}): {}", mysql_errno(mysql), mysql_sqlstate(mysql),
                           mysql_error(mysql)));
}

// Connector/C looks up the TCP port of the "mysql" service through NSS on its
// first use unless a port is set; a static binary must not load the host's
// NSS modules (built for another C library), and a socket needs no port. The
// shared library keeps the variable to itself (and a dynamic binary uses the
// host's own NSS), hence the weak reference.
void PrepareClientLibrary() {
  static const bool prepared = [] {
    if (&mysql_port != nullptr) mysql_port = 3306;
    return true;
  }();
  (void)prepared;
}

}  // namespace

void Rows::Free::operator()(st_mysql_res* res) const { mysql_free_result(res); }

void Connection::Close::operator()(st_mysql* mysql) const { mysql_close(mysql); }

Result<std::optional<Row>> Rows::Next() {
  if (!res_) return std::nullopt;
  MYSQL_ROW values = mysql_fetch_row(res_.get());
  if (values == nullptr) {
    if (mysql_errno(mysql_) != 0) return Fail(ClientError(mysql_));
    return std::nullopt;
  }
  const unsigned int count = mysql_num_fields(res_.get());
  const unsigned long* lengths = mysql_fetch_lengths(res_.get());
  Row row;
  row.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    if (values[i] == nullptr) {
      row.emplace_back(std::nullopt);
    } else {
      row.emplace_back(std::string(values[i], lengths[i]));
    }
  }
  return row;
}

Result<Connection> Connection::Open(const Dsn& dsn) {
  PrepareClientLibrary();
  MYSQL* raw = mysql_init(nullptr);
  if (raw == nullptr) return Fail("Error 2008 (HY000): MySQL client ran out of memory");
  Connection conn(raw);
  const unsigned int protocol = MYSQL_PROTOCOL_SOCKET;
  const my_bool no_local_files = 0;
  mysql_optionsv(raw, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(raw, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  if (mysql_real_connect(raw, "localhost", dsn.user.c_str(),
                         dsn.has_password ? dsn.password.c_str() : nullptr, dsn.database.c_str(), 0,
                         dsn.socket.c_str(), 0) == nullptr) {
    return Fail(ClientError(raw));
  }
  if (mysql_ping(raw) != 0) return Fail(ClientError(raw));
  return conn;
}

Status Connection::Execute(std::string_view statement) {
  if (mysql_real_query(mysql_.get(), statement.data(), statement.size()) != 0) {
    return Fail(ClientError(mysql_.get()));
  }
  MYSQL_RES* res = mysql_store_result(mysql_.get());
  if (res != nullptr) {
    mysql_free_result(res);
  } else if (mysql_field_count(mysql_.get()) != 0) {
    return Fail(ClientError(mysql_.get()));
  }
  return {};
}

Result<Rows> Connection::Query(std::string_view statement) {
  if (mysql_real_query(mysql_.get(), statement.data(), statement.size()) != 0) {
    return Fail(ClientError(mysql_.get()));
  }
  MYSQL_RES* res = mysql_use_result(mysql_.get());
  // No result set and no error: a statement that returns no rows at all.
  if (res == nullptr && mysql_field_count(mysql_.get()) != 0)
    return Fail(ClientError(mysql_.get()));
  return Rows(mysql_.get(), res);
}

}  // namespace zelvora::db
