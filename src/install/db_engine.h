// The management node's MariaDB server: installed from a clean slate with the
// panel's options, restarted, enabled at boot, and checked for an SQL mode the
// panel can work with.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "install/node_state.h"

namespace zelvora::install {

inline constexpr std::string_view kMyCnfPath = "/etc/my.cnf";
inline constexpr std::string_view kRootMyCnfPath = "/root/.my.cnf";
inline constexpr std::string_view kMariadbDataDir = "/var/lib/mysql";
inline constexpr std::string_view kZelvoraCnfPath = "/etc/my.cnf.d/zelvora.cnf";

inline constexpr std::string_view kMariadbConfigLines =
    "[client-server]\n"
    "!includedir /etc/my.cnf.d";
inline constexpr std::string_view kMariadbZelvoraConfigLines =
    "[mysqld]\n"
    "sql_mode=ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION\n"
    "local-infile=0\n"
    "skip-networking";

// The options the configuration above sets, as the server names them.
inline constexpr std::string_view kDatabaseOptions[] = {"sql_mode", "local_infile",
                                                        "skip_networking"};

inline constexpr std::string_view kMariadbPackage = "mariadb-server";
inline constexpr std::string_view kMariadbService = "mariadb";

// Removes the option files an earlier installation left, moves an earlier data
// directory aside (named after state.now()), writes /etc/my.cnf, installs the
// server, writes the panel's option file, restarts and enables the service,
// then checks the SQL mode (db::ValidateSQLMode) on state.database.
Status DbInstallEngine(NodeState& state);

// Where a data directory found at `path` is kept instead of being deleted:
// "<path>.before-zelvora-<UTC time as YYYYMMDDTHHMMSSZ>".
std::string MovedAsidePath(std::string_view path, std::chrono::system_clock::time_point when);

}  // namespace zelvora::install
