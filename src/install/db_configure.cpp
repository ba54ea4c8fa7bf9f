#include "install/db_configure.h"

#include <fmt/format.h>

#include <charconv>

#include "base/gotext.h"
#include "base/secret_mask.h"
#include "db/credentials.h"
#include "fs/pending_file.h"
#include "fs/rand_string.h"
#include "fs/safe_open.h"
#include "host/accounts.h"
#include "install/identity.h"

namespace zelvora::install {
namespace {

constexpr mode_t kCredentialsDirMode = 0755;
// Root and the panel's group, which the panel's software runs as.
constexpr mode_t kCredentialsFileMode = 0640;

// "Failed to execute query %q: %w" with the secrets masked in the statement
// and in everything below it.
std::unexpected<Error> QueryFailure(std::string_view statement, const Error& cause,
                                    const std::vector<std::string>& secrets) {
  return Fail(Error::Wrap(
      fmt::format("Failed to execute query {}", gotext::Quote(MaskSecrets(statement, secrets))),
      db::MaskedError(cause, secrets)));
}

// The statements that give the password to root and to every account without
// one. From 10.4 on the account table is a view that cannot be updated, so each
// such account gets its own ALTER USER instead.
Result<std::vector<std::string>> RootPasswordStatements(db::Session& session,
                                                        std::string_view password,
                                                        const std::vector<std::string>& secrets) {
  auto version = session.Query(kVersionQuery);
  if (!version) return QueryFailure(kVersionQuery, version.error(), secrets);
  const bool view = !version->empty() && !version->front().empty() && version->front()[0] &&
                    AccountTableIsView(*version->front()[0]);
  if (!view) return std::vector<std::string>{UpdateRootPasswordStatement(session, password)};
  auto accounts = session.Query(kPasswordAccountsQuery);
  if (!accounts) return QueryFailure(kPasswordAccountsQuery, accounts.error(), secrets);
  std::vector<std::string> statements;
  for (const db::Row& row : *accounts) {
    if (row.size() != 2 || !row[0] || !row[1]) continue;
    statements.push_back(AlterUserPasswordStatement(session, *row[0], *row[1], password));
  }
  return statements;
}

// Nobody logs in without a name: the anonymous accounts go, with the grants
// anyone had on the test database.
Result<std::vector<std::string>> AnonymousStatements(db::Session& session,
                                                     const std::vector<std::string>& secrets) {
  auto accounts = session.Query(kAnonymousAccountsQuery);
  if (!accounts) return QueryFailure(kAnonymousAccountsQuery, accounts.error(), secrets);
  std::vector<std::string> hosts;
  for (const db::Row& row : *accounts) {
    if (row.size() == 1 && row[0]) hosts.push_back(*row[0]);
  }
  return AnonymousAccessStatements(session, hosts);
}

// The panel's account owns /usr/local/zelvora, so the directory is made by a
// walk that follows only root's links: a link the account put at its name is
// refused rather than giving root's new directory and file another place.
Status CreateCredentialsDir(const NodeState& state) {
  const std::string_view dir = db::kCredentialsDir;
  auto made = fs::OpenDirectory(state.Path(dir), fs::MissingDirs::kCreate, kCredentialsDirMode);
  if (!made) {
    return Fail(fmt::format("failed to create directory {}: {}", gotext::Quote(dir),
                            made.error().message()));
  }
  return {};
}

Status WriteCredentialsFile(const NodeState& state, const std::string& line) {
  const std::string_view path = db::kCredentialsFile;
  const std::string context = fmt::format("Failed to write SQL configuration data to {}", path);
  auto ids = host::GetUsersUidGid(kPanelAccount, state.root);
  if (!ids) return WrapFail(context, ids.error());
  auto written = fs::WriteOwnedFile(state.Path(path), line + "\n", kCredentialsFileMode, 0,
                                    static_cast<gid_t>(ids->gid));
  if (!written) return WrapFail(context, written.error());
  return {};
}

}  // namespace

std::string UpdateRootPasswordStatement(const db::Session& session, std::string_view password) {
  return fmt::format("UPDATE user SET password=PASSWORD('{}') WHERE user='root' OR password=''",
                     session.Escape(password));
}

std::string AlterUserPasswordStatement(const db::Session& session, std::string_view user,
                                       std::string_view host, std::string_view password) {
  return fmt::format("ALTER USER '{}'@'{}' IDENTIFIED BY '{}'", session.Escape(user),
                     session.Escape(host), session.Escape(password));
}

std::vector<std::string> AnonymousAccessStatements(const db::Session& session,
                                                   const std::vector<std::string>& hosts) {
  std::vector<std::string> statements;
  for (const std::string& host : hosts) {
    statements.push_back(fmt::format("DROP USER ''@'{}'", session.Escape(host)));
  }
  // "test\_%" is the pattern a fresh server grants on (test_ and anything
  // after it), stored as it is written.
  statements.push_back(fmt::format("DELETE FROM mysql.db WHERE Db = 'test' OR Db = '{}'",
                                   session.Escape("test\\_%")));
  return statements;
}

bool AccountTableIsView(std::string_view version) {
  int major = 0;
  int minor = 0;
  const char* end = version.data() + version.size();
  auto [after_major, major_err] = std::from_chars(version.data(), end, major);
  if (major_err != std::errc() || after_major == end || *after_major != '.') return false;
  auto [after_minor, minor_err] = std::from_chars(after_major + 1, end, minor);
  if (minor_err != std::errc()) return false;
  return major > 10 || (major == 10 && minor >= 4);
}

Result<std::vector<std::string>> AccountStatements(const db::Session& session,
                                                   std::string_view user, std::string_view password,
                                                   std::string_view db_name) {
  if (auto checked = db::CheckName("user name", user); !checked) return Fail(checked.error());
  if (auto checked = db::CheckName("database name", db_name); !checked) {
    return Fail(checked.error());
  }
  const std::string literal = session.Escape(password);
  // The names are quoted: a random one such as "7E9..." reads as a number
  // unquoted. CheckName leaves nothing that could end the quotes.
  return std::vector<std::string>{
      "DROP DATABASE IF EXISTS test",
      "FLUSH PRIVILEGES",
      fmt::format(
          "GRANT CREATE, DROP ON *.* TO '{}'@localhost IDENTIFIED BY '{}' WITH GRANT OPTION", user,
          literal),
      fmt::format(
          "GRANT ALL PRIVILEGES ON *.* TO '{}'@localhost IDENTIFIED BY '{}' WITH GRANT OPTION",
          user, literal),
      fmt::format("CREATE DATABASE `{}`", db_name),
  };
}

Status DbConfigure(NodeState& state) {
  const std::string user = fs::RandString(db::kUserLength);
  const std::string password = fs::RandString(db::kPasswordLength);
  const std::string db_name = fs::RandString(db::kDbNameLength);
  const std::string enc = fs::RandString(db::kEncLength);
  const std::vector<std::string> secrets = {password, enc};

  auto set = state.runner
                 .Run({.program = std::string(kMysqladminPath),
                       .args = {"-u", "root", "password", password}},
                      {.limit = proc::kRootRunTimeLimit,
                       .logged = false,
                       .secrets = proc::Secrets::kValues,
                       .secret_values = {password},
                       .credentials = proc::RootCredentials{},
                       .wording = proc::FailureWording::kDatabaseTool})
                 .output;
  if (!set) return WrapFail("Failed to set password for MySQL user \"root\"", set.error());

  // From here on root logs in with the new password; a session that cannot be
  // opened fails the first statement.
  auto session = db::Session::Open({.user = "root", .database = "mysql", .password = password},
                                   state.database);
  if (!session) return QueryFailure(kVersionQuery, session.error(), secrets);
  auto statements = RootPasswordStatements(*session, password, secrets);
  if (!statements) return Fail(statements.error());
  auto anonymous = AnonymousStatements(*session, secrets);
  if (!anonymous) return Fail(anonymous.error());
  statements->insert(statements->end(), anonymous->begin(), anonymous->end());
  auto accounts = AccountStatements(*session, user, password, db_name);
  if (!accounts) return Fail(accounts.error());
  statements->insert(statements->end(), accounts->begin(), accounts->end());
  for (const std::string& statement : *statements) {
    if (auto run = session->Execute(statement); !run) {
      return QueryFailure(statement, run.error(), secrets);
    }
  }

  if (auto made = CreateCredentialsDir(state); !made) {
    return WrapFail(fmt::format("Failed to create directory {}", db::kCredentialsDir),
                    made.error());
  }
  return WriteCredentialsFile(state, db::CredentialsLine(db_name, user, password, enc));
}

}  // namespace zelvora::install
