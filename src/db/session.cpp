#include "db/session.h"

#include <fmt/format.h>
#include <mysql.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/gotext.h"
#include "base/secret_mask.h"
#include "base/stop.h"

#pragma weak mysql_port

namespace zelvora::db {
namespace {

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

bool IsName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The names go to the server as C strings and the panel's account can write
// the file they come from, so anything beyond a plain name is refused before
// the client sees it. Neither message quotes the password.
Status CheckSettings(const Credentials& creds) {
  if (auto user = CheckName("user name", creds.user); !user) return user;
  if (auto database = CheckName("database name", creds.database); !database) return database;
  if (creds.password.find('\0') != std::string::npos) {
    return Fail("invalid password: it holds a NUL byte");
  }
  return {};
}

unsigned int Seconds(std::chrono::seconds limit) {
  return static_cast<unsigned int>(limit.count());
}

// The options every connection gets. Connector/C reads an unsigned int for
// each of them: a narrower type would leave the rest to whatever the stack
// holds, and the server could then ask for any file root can read.
void SetOptions(MYSQL* mysql, const Timeouts& timeouts) {
  const unsigned int protocol = MYSQL_PROTOCOL_SOCKET;
  const unsigned int no_local_files = 0;
  const unsigned int connect = Seconds(timeouts.connect);
  const unsigned int read = Seconds(timeouts.read);
  const unsigned int write = Seconds(timeouts.write);
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect);
  mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &read);
  mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &write);
}

std::unexpected<Error> MaskedFail(std::string_view context, const Error& cause,
                                  const std::vector<std::string>& secrets) {
  return Fail(Error::Wrap(MaskSecrets(context, secrets), MaskedError(cause, secrets),
                          ErrorKind::kDatabase));
}

std::string QueryContext(std::string_view statement) {
  return fmt::format("Failed to execute SQL-query {}", statement);
}

// While a statement runs, a watcher looks at the request to stop; once one
// came, it cancels the connection with the client library's own call, which
// shuts it down, and the client's wait for the server ends at once with its
// "Lost connection" error. The session is of no further use then; the step
// stops.
class StopWatch {
 public:
  explicit StopWatch(MYSQL* mysql)
      : mysql_(mysql), thread_([this](const std::stop_token& token) { Watch(token); }) {}

 private:
  void Watch(const std::stop_token& token) const {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    while (!token.stop_requested()) {
      if (StopSignal() != 0) {
        mariadb_cancel(mysql_);
        return;
      }
      woken.wait_for(lock, token, std::chrono::milliseconds(kStopPollMilliseconds),
                     [] { return false; });
    }
  }

  MYSQL* const mysql_;
  std::jthread thread_;  // last: it starts once the connection is known
};

}  // namespace

Status CheckName(std::string_view what, std::string_view name) {
  if (IsName(name)) return {};
  return Fail(fmt::format("invalid {} {}: only letters, digits and _ are allowed", what,
                          gotext::Quote(name)));
}

Error MaskedError(const Error& err, const std::vector<std::string>& secrets) {
  return Error(MaskSecrets(err.message(), secrets), err.kind());
}

void Session::Close::operator()(st_mysql* mysql) const { mysql_close(mysql); }

Error Session::ClientError() const {
  // The connection was shut down because the installation is stopping.
  if (Status stop = CheckStop(); !stop) return stop.error();
  MYSQL* mysql = mysql_.get();
  return Error(fmt::format("Error {} ({}): {}", mysql_errno(mysql), mysql_sqlstate(mysql),
                           mysql_error(mysql)));
}

Result<Session> Session::Open(const Credentials& creds, const Endpoint& endpoint) {
  std::vector<std::string> secrets;
  if (!creds.password.empty()) secrets.push_back(creds.password);
  if (auto checked = CheckSettings(creds); !checked) {
    return MaskedFail("Failed to connect to the database", checked.error(), secrets);
  }
  PrepareClientLibrary();
  MYSQL* raw = mysql_init(nullptr);
  if (raw == nullptr) {
    return Fail(Error::Wrap("Connection to the database has been lost",
                            Error("Error 2008 (HY000): MySQL client ran out of memory")));
  }
  Session session(raw, std::move(secrets));
  SetOptions(raw, endpoint.timeouts);
  // An empty password is passed as one: a null one would let the library
  // take MYSQL_PWD from the environment.
  if (mysql_real_connect(raw, "localhost", creds.user.c_str(), creds.password.c_str(),
                         creds.database.c_str(), 0, endpoint.socket.c_str(), 0) == nullptr ||
      mysql_ping(raw) != 0) {
    return MaskedFail("Connection to the database has been lost", session.ClientError(),
                      session.secrets_);
  }
  return session;
}

Status Session::Execute(std::string_view statement) {
  if (Status stop = CheckStop(); !stop)
    return MaskedFail(QueryContext(statement), stop.error(), secrets_);
  MYSQL* mysql = mysql_.get();
  const StopWatch watch(mysql);
  if (mysql_real_query(mysql, statement.data(), statement.size()) != 0) {
    return MaskedFail(QueryContext(statement), ClientError(), secrets_);
  }
  MYSQL_RES* res = mysql_store_result(mysql);
  if (res != nullptr) {
    mysql_free_result(res);
  } else if (mysql_field_count(mysql) != 0) {
    return MaskedFail(QueryContext(statement), ClientError(), secrets_);
  }
  return {};
}

Result<std::vector<Row>> Session::Query(std::string_view statement) {
  if (Status stop = CheckStop(); !stop)
    return MaskedFail(QueryContext(statement), stop.error(), secrets_);
  MYSQL* mysql = mysql_.get();
  const StopWatch watch(mysql);
  if (mysql_real_query(mysql, statement.data(), statement.size()) != 0) {
    return MaskedFail(QueryContext(statement), ClientError(), secrets_);
  }
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> res(mysql_use_result(mysql),
                                                               &mysql_free_result);
  std::vector<Row> rows;
  // No result set and no error: a statement that returns no rows at all.
  if (!res) {
    if (mysql_field_count(mysql) != 0) {
      return MaskedFail(QueryContext(statement), ClientError(), secrets_);
    }
    return rows;
  }
  const unsigned int count = mysql_num_fields(res.get());
  while (MYSQL_ROW values = mysql_fetch_row(res.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(res.get());
    Row& row = rows.emplace_back();
    row.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
      if (values[i] == nullptr) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(values[i], lengths[i]));
      }
    }
  }
  if (mysql_errno(mysql) != 0) {
    return MaskedFail("Error while reading from DB", ClientError(), secrets_);
  }
  return rows;
}

std::string Session::Escape(std::string_view value) const {
  std::string out(value.size() * 2 + 1, '\0');
  const unsigned long length =
      mysql_real_escape_string(mysql_.get(), out.data(), value.data(), value.size());
  // Only a character set the library does not know fails; the connection's
  // is always one it chose itself, and no statement may go on with a value
  // it could not escape.
  if (length == static_cast<unsigned long>(-1)) std::abort();
  out.resize(length);
  return out;
}

Result<Session> OpenPanelSession(const Endpoint& endpoint, std::string_view root) {
  auto creds = DbGetCredentials(root);
  if (!creds) {
    return WrapFail("Failed to get DSN",
                    Error::Wrap("Failed to get DB connection settings", creds.error()));
  }
  return Session::Open(*creds, endpoint);
}

}  // namespace zelvora::db
