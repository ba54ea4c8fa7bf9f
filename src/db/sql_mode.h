// The server's SQL mode, checked before the panel's statements run: the
// panel's tables are filled in ways a strict mode refuses.
#pragma once

#include <string_view>

#include "base/error.h"
#include "db/session.h"

namespace zelvora::db {

inline constexpr std::string_view kForbiddenSqlMode = "STRICT_TRANS_TABLES";
inline constexpr std::string_view kSqlModeQuery = "SHOW VARIABLES LIKE 'sql_mode'";

// Connects as root without a password (the server has just been installed)
// and fails when the server's SQL mode holds STRICT_TRANS_TABLES.
Status ValidateSQLMode(const Endpoint& endpoint = {});

}  // namespace zelvora::db
