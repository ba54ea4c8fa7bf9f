// The MySQL protocol client of the database layer, over the server's Unix
// socket: connect and ping, one statement per call, rows read as text. Every
// handle is released on every way out. Errors carry the client's own text in
// the form operators know from MySQL tools: "Error 1045 (28000): Access denied
// for user ...".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/dsn.h"

struct st_mysql;
struct st_mysql_res;

namespace zelvora::db {

// One row of a result, each column as text; NULL is std::nullopt.
using Row = std::vector<std::optional<std::string>>;

// The rows of one query, read from the server one at a time.
class Rows {
 public:
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&&) noexcept = default;
  ~Rows() = default;

  // The next row, or std::nullopt after the last one; an error when the
  // reading broke off.
  Result<std::optional<Row>> Next();

 private:
  friend class Connection;
  struct Free {
    void operator()(st_mysql_res* res) const;
  };
  Rows(st_mysql* mysql, st_mysql_res* res) : mysql_(mysql), res_(res) {}

  st_mysql* mysql_;  // owned by the Connection, which outlives its Rows
  std::unique_ptr<st_mysql_res, Free> res_;
};

class Connection {
 public:
  // Connects as the user, with the password when there is one, to the
  // database, over the socket, and checks that the server answers.
  static Result<Connection> Open(const Dsn& dsn);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection() = default;

  // Sends one statement; rows it returns are read and dropped.
  Status Execute(std::string_view statement);
  // Sends one statement and returns its rows.
  Result<Rows> Query(std::string_view statement);

 private:
  struct Close {
    void operator()(st_mysql* mysql) const;
  };
  explicit Connection(st_mysql* mysql) : mysql_(mysql) {}

  std::unique_ptr<st_mysql, Close> mysql_;
};

}  // namespace zelvora::db
