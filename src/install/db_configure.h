// The panel's database account: the server's root password, the panel's
// account and database, and the credentials file the panel reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/session.h"
#include "install/node_state.h"

namespace zelvora::install {

inline constexpr std::string_view kMysqladminPath = "/usr/bin/mysqladmin";
inline constexpr std::string_view kVersionQuery = "SELECT VERSION()";
// The accounts the root password statement of older servers changes (named
// root, or with an empty password), without roles and locked system accounts.
inline constexpr std::string_view kPasswordAccountsQuery =
    "SELECT u.User, u.Host FROM mysql.user u JOIN mysql.global_priv g "
    "ON g.User = u.User AND g.Host = u.Host "
    "WHERE (u.User = 'root' OR u.Password = '') AND u.is_role = 'N' "
    "AND COALESCE(JSON_EXTRACT(g.Priv, '$.account_locked'), 'false') = 'false'";

// The anonymous accounts a fresh server has (from 10.4 on mysql.user is a view,
// which can still be read).
inline constexpr std::string_view kAnonymousAccountsQuery =
    "SELECT Host FROM mysql.user WHERE User = ''";

// Generates the panel's database user, password, database name and key, gives
// the password to root, creates the account and database in one session as
// root, and writes the credentials file (0640, root and the panel's group).
Status DbConfigure(NodeState& state);

// The statement that gives root the password on servers before 10.4, where
// the account table can still be updated.
// Values are escaped for the session that runs the statement.
std::string UpdateRootPasswordStatement(const db::Session& session, std::string_view password);
// The statement that gives one account the password on 10.4 and later.
std::string AlterUserPasswordStatement(const db::Session& session, std::string_view user,
                                       std::string_view host, std::string_view password);
// The statements that drop the anonymous accounts on the given hosts and take
// away every grant on the test database (rows of mysql.db, which stays a table
// on every version; a grant to the anonymous account on "%" has no account to
// drop). The FLUSH PRIVILEGES of the account statements makes it take effect.
std::vector<std::string> AnonymousAccessStatements(const db::Session& session,
                                                   const std::vector<std::string>& hosts);
// True for a VERSION() text of 10.4 or later ("10.11.6-MariaDB-0+deb12u1").
bool AccountTableIsView(std::string_view version);

// The statements after the root password, in order. The user and database
// names go in as names, so anything but letters, digits and "_" is refused
// (db::CheckName); the password is escaped for the session.
Result<std::vector<std::string>> AccountStatements(const db::Session& session,
                                                   std::string_view user, std::string_view password,
                                                   std::string_view db_name);

}  // namespace zelvora::install
