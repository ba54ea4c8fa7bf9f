// The one way a value enters an SQL string literal: a backslash before each
// single quote and each backslash, so no value can end the literal. Every
// statement that carries outside text (host names, versions, build-time
// settings, account names read from the server) builds it through here.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::db {

std::string EscapeLiteral(std::string_view value);

}  // namespace zelvora::db
