// The panel's tables and first rows: the initial administrator, the panel's
// configuration row and the management node itself as node 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvora::db {

// The 39 statements in the order they run: per table drop, create and, for
// administrators, configuration and nodes, insert.
std::vector<std::string> InitialSchemaStatements();

// The administrator row for a user name and password: the password stored as
// its SHA-1 digest in 40 lowercase hexadecimal characters, the form the
// panel's login compares with.
std::string InsertAdmStatement(std::string_view username, std::string_view password);

// Lowercase hexadecimal SHA-1 of text.
std::string Sha1Hex(std::string_view text);

// Runs the statements one by one as the panel's account; the first failure
// stops with "Failed to execute query %q: %w". Nothing is logged.
Status DbApplyInitialSchema();

}  // namespace zelvora::db
