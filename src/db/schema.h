// The panel's tables and first rows: the initial administrator, the panel's
// configuration row and the management node itself as node 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/session.h"

namespace zelvora::db {

// The statements in the order they run: per table drop, create and, for
// administrators, configuration and nodes, insert; values escaped for session.
std::vector<std::string> InitialSchemaStatements(const Session& session);

// The administrator row for a user name and password: the password stored as
// its SHA-1 digest in 40 lowercase hexadecimal characters, the form the
// panel's login compares with.
std::string InsertAdmStatement(const Session& session, std::string_view username,
                               std::string_view password);

// Lowercase hexadecimal SHA-1 of text.
std::string Sha1Hex(std::string_view text);

// Runs the statements one by one in one session as the panel's account
// (OpenPanelSession(endpoint, root)); the first failure stops with
// "Failed to execute query %q: %w" (a session that cannot be opened fails the
// first statement). Nothing is logged.
Status DbApplyInitialSchema(const Endpoint& endpoint = {}, std::string_view root = "");

}  // namespace zelvora::db
