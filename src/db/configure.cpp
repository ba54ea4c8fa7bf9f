/*
 * Sets up the database server for the panel and records the credentials in a file. DbConfigure
 * draws random names and passwords, gives root its password through mysqladmin, logs in with that
 * password to run the remaining statements one by one, and writes the credentials line last. Later
 * steps rely on earlier ones, and the first failure ends the run without undoing what was already
 * done. The generated password and the enc value are masked in the text of a failed query.
 */
#include "db/configure.h"

#include <fmt/format.h>

#include <charconv>

#include "base/gotext.h"
#include "base/secret_mask.h"
#include "db/credentials.h"
#include "db/execute.h"
#include "db/literal.h"
#include "fs/pending_file.h"
#include "fs/rand_string.h"
#include "fs/safe_open.h"
#include "host/accounts.h"
#include "proc/exec.h"

namespace zelvora::db {
namespace {

// The account whose group may read the credentials file.
constexpr std::string_view kSystemAccount = "zelvora";
// Everyone may enter the directory; the file's own mode decides who reads the credentials.
constexpr mode_t kCredentialsDirMode = 0755;
// Root and the panel's group, which the panel's software runs as.
constexpr mode_t kCredentialsFileMode = 0640;

// "Failed to execute query %q: %w" with the secrets masked in the statement
// and in everything below it.
std::unexpected<Error> QueryFailure(std::string_view statement, const Error& cause,
                                    const std::vector<std::string>& secrets) {
  // The statement and the cause are masked separately, because a server's syntax error can quote a
  // piece of the statement.
  return Fail(Error::Wrap(
      fmt::format("Failed to execute query {}", gotext::Quote(MaskSecrets(statement, secrets))),
      MaskedError(cause, secrets)));
}

// The statements that give the password to root and to every account without
// one. From 10.4 on the account table is a view that cannot be updated, so each
// such account gets its own ALTER USER instead.
Result<std::vector<std::string>> RootPasswordStatements(std::string_view password,
                                                        std::string_view dsn,
                                                        const std::vector<std::string>& secrets) {
  // The server's version picks the form: "10.3.39-MariaDB" leads to one UPDATE of the account
  // table, "10.4.8-MariaDB" to an ALTER USER for each account found. A reply with no row, no
  // column or a NULL is treated as a table that can be updated.
  auto version = DbQueryDsn(kVersionQuery, dsn);
  if (!version) return QueryFailure(kVersionQuery, version.error(), secrets);
  const bool view = !version->empty() && !version->front().empty() && version->front()[0] &&
                    AccountTableIsView(*version->front()[0]);
  if (!view) return std::vector<std::string>{UpdateRootPasswordStatement(password)};
  auto accounts = DbQueryDsn(kPasswordAccountsQuery, dsn);
  if (!accounts) return QueryFailure(kPasswordAccountsQuery, accounts.error(), secrets);
  std::vector<std::string> statements;
  for (const Row& row : *accounts) {
    // An account is named by user and host together, so a row with a NULL in either is skipped. An
    // empty user name is not NULL and still gets its statement.
    if (row.size() != 2 || !row[0] || !row[1]) continue;
    statements.push_back(AlterUserPasswordStatement(*row[0], *row[1], password));
  }
  return statements;
}

// The panel's account owns /usr/local/zelvora, so the directory is made by a
// walk that follows only root's links: a link the account put at its name is
// refused rather than giving root's new directory and file another place.
Status CreateCredentialsDir() {
  const std::string dir(kCredentialsDir);
  auto made = fs::OpenDirectory(dir, fs::MissingDirs::kCreate, kCredentialsDirMode);
  if (!made) {
    return Fail(fmt::format("failed to create directory {}: {}", gotext::Quote(dir),
                            made.error().message()));
  }
  return {};
}

Status WriteCredentialsFile(const std::string& line) {
  const std::string path(kCredentialsFile);
  const std::string context = fmt::format("Failed to write SQL configuration data to {}", path);
  // Only the group id is used. The owner is uid 0, so with mode 0640 the panel's group can read
  // the file but not write it.
  auto ids = host::GetUsersUidGid(kSystemAccount);
  if (!ids) return WrapFail(context, ids.error());
  auto written =
      fs::WriteOwnedFile(path, line + "\n", kCredentialsFileMode, 0, static_cast<gid_t>(ids->gid));
  if (!written) return WrapFail(context, written.error());
  return {};
}

}  // namespace

std::string UpdateRootPasswordStatement(std::string_view password) {
  // The table has no database in front, so the connection must have selected the one that holds
  // it. A direct change to this table takes effect only with FLUSH PRIVILEGES, which
  // AccountStatements supplies. The password is inserted as it stands and must hold no quote or
  // backslash.
  return fmt::format("UPDATE user SET password=PASSWORD('{}') WHERE user='root' OR password=''",
                     password);
}

std::string AlterUserPasswordStatement(std::string_view user, std::string_view host,
                                       std::string_view password) {
  // User and host come from the server's own table and may hold any character, hence the escaping;
  // the password is inserted as it stands.
  return fmt::format("ALTER USER '{}'@'{}' IDENTIFIED BY '{}'", EscapeLiteral(user),
                     EscapeLiteral(host), password);
}

bool AccountTableIsView(std::string_view version) {
  // Reads the two leading numbers and ignores the rest: "10.11.6-MariaDB" gives 10 and 11, so
  // true, while "5.7.40" gives false. A text without a dot after the first number, or without a
  // number after that dot, gives false.
  int major = 0;
  int minor = 0;
  const char* end = version.data() + version.size();
  auto [after_major, major_err] = std::from_chars(version.data(), end, major);
  if (major_err != std::errc() || after_major == end || *after_major != '.') return false;
  auto [after_minor, minor_err] = std::from_chars(after_major + 1, end, minor);
  if (minor_err != std::errc()) return false;
  return major > 10 || (major == 10 && minor >= 4);
}

std::vector<std::string> AccountStatements(std::string_view user, std::string_view password,
                                           std::string_view db_name) {
  // These run after root's password statements, so the flush also puts a direct UPDATE of the
  // account table into effect. The user and database names are inserted without quotes and must be
  // plain identifiers.
  return {
      "DROP DATABASE IF EXISTS test",
      "FLUSH PRIVILEGES",
      fmt::format("GRANT CREATE, DROP ON *.* TO {}@localhost IDENTIFIED BY '{}' WITH GRANT OPTION",
                  user, password),
      fmt::format(
          "GRANT ALL PRIVILEGES ON *.* TO {}@localhost IDENTIFIED BY '{}' WITH GRANT OPTION", user,
          password),
      fmt::format("CREATE DATABASE {}", db_name),
  };
}

Status DbConfigure() {
  const std::string user = fs::RandString(kUserLength);
  const std::string password = fs::RandString(kPasswordLength);
  const std::string db_name = fs::RandString(kDbNameLength);
  const std::string enc = fs::RandString(kEncLength);
  // The user and database names are not in this list and stay readable in error texts.
  const std::vector<std::string> secrets = {password, enc};

  // No current password is passed, so root must be able to log in without giving one at this
  // point.
  auto set = proc::ExecNoLog(kMysqladminPath, {"-u", "root", "password", password}, {password});
  if (!set) return WrapFail("Failed to set password for MySQL user \"root\"", set.error());

  // This DSN carries the password just set, so it cannot be used before mysqladmin has succeeded.
  const std::string dsn = fmt::format(fmt::runtime(kRootDsnFormat), password);
  auto statements = RootPasswordStatements(password, dsn, secrets);
  if (!statements) return Fail(statements.error());
  for (std::string& statement : AccountStatements(user, password, db_name)) {
    statements->push_back(std::move(statement));
  }
  for (const std::string& statement : *statements) {
    if (auto run = DbExecuteDsn(statement, dsn); !run) {
      return QueryFailure(statement, run.error(), secrets);
    }
  }

  if (auto made = CreateCredentialsDir(); !made) {
    return WrapFail(fmt::format("Failed to create directory {}", kCredentialsDir), made.error());
  }
  // Written last, so that a failed statement leaves no new credentials file behind.
  return WriteCredentialsFile(CredentialsLine(db_name, user, password, enc));
}

}  // namespace zelvora::db
