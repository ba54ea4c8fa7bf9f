/*
 * Clears old server configuration, moves the data directory aside, installs and configures
 * MariaDB, then checks that its SQL mode suits the panel. DbInstallEngine runs its steps strictly
 * in order, each returning a Status, and stops at the first failure without undoing the earlier
 * steps. Its last step, ValidateSQLMode, connects to the server just restarted, so it cannot come
 * sooner.
 */
#include "db/engine.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "common/files.h"
#include "db/execute.h"
#include "host/services.h"
#include "logger/logger.h"
#include "pkgmgr/dnf.h"

namespace zelvora::db {
namespace {

void LogInfo(const std::string& message) { logger::Get().Logger.Info(message); }

Status RemoveLeftover(std::string_view path) {
  LogInfo(fmt::format("** Removing {}", path));
  if (auto removed = common::Remove(std::string(path)); !removed) {
    return WrapFail(fmt::format("Failed to remove {}", path), removed.error());
  }
  return {};
}

// A data directory here may hold the only copy of someone's databases (a
// server from other packaging passes the pre-checks), so it is kept under a
// new name rather than deleted.
Status MoveDataDirAside() {
  struct stat st {};
  if (::lstat(std::string(kDataDir).c_str(), &st) != 0) return RemoveLeftover(kDataDir);
  const std::string target = MovedAsidePath(kDataDir, std::chrono::system_clock::now());
  LogInfo(fmt::format("** Moving {} aside to {}", kDataDir, target));
  const std::string context = fmt::format("Failed to move {} aside to {}", kDataDir, target);
  // rename() replaces an existing empty directory without an error, so a taken name is refused
  // here first.
  if (::lstat(target.c_str(), &st) == 0)
    return WrapFail(context, Error::FromErrno(EEXIST, "rename", target));
  if (std::rename(std::string(kDataDir).c_str(), target.c_str()) != 0) {
    return WrapFail(context, Error::FromErrno(errno, "rename", std::string(kDataDir)));
  }
  return {};
}

Status WriteConfig(std::string_view path, std::string_view text) {
  LogInfo(fmt::format("** Create file {}", path));
  if (auto written = common::WriteLines(std::string(path), {std::string(text)}); !written) {
    return WrapFail(fmt::format("Failed to write initial configuration to {}", path),
                    written.error());
  }
  return {};
}

// Has to run before column 2 is read: it makes sure that the index and the optional behind it are
// there. The message counts columns from 1.
Status CheckSqlModeRow(const Row& row) {
  if (row.size() != 2) return Fail(fmt::format("expected 2 columns, got {}", row.size()));
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (!row[i]) return Fail(fmt::format("column {} is NULL", i + 1));
  }
  return {};
}

}  // namespace

// Whole seconds keep a fraction out of the name: 1.9 seconds after the Unix epoch, "/x" gives
// "/x.before-zelvora-19700101T000001Z". Two calls within one second give the same name, which
// MoveDataDirAside refuses if it is taken.
std::string MovedAsidePath(std::string_view path, std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  return fmt::format("{}.before-zelvora-{:%Y%m%dT%H%M%SZ}", path, seconds);
}

Status DbInstallEngine() {
  if (auto st = RemoveLeftover(kMyCnfPath); !st) return st;
  if (auto st = RemoveLeftover(kRootMyCnfPath); !st) return st;
  if (auto st = MoveDataDirAside(); !st) return st;
  if (auto st = WriteConfig(kMyCnfPath, kMariadbConfigLines); !st) return st;
  LogInfo("** Installing Mariadb");
  if (auto st = pkgmgr::DnfInstall({std::string(kMariadbPackage)}); !st) {
    return WrapFail(fmt::format("Failed to install {}", kMariadbPackage), st.error());
  }
  // Both configuration files must be in place before the restart, as the server reads its option
  // files when it starts.
  if (auto st = WriteConfig(kZelvoraCnfPath, kMariadbZelvoraConfigLines); !st) return st;
  if (auto st = host::SystemCtlRestart({std::string(kMariadbService)}); !st) {
    return WrapFail(fmt::format("Failed to restart {}", kMariadbService), st.error());
  }
  // The restart affects the running system; enabling makes systemd start the unit at boot.
  if (auto st = host::SystemCtlEnable({std::string(kMariadbService)}); !st) {
    return WrapFail(fmt::format("Failed to enable {}", kMariadbService), st.error());
  }
  return ValidateSQLMode();
}

Status ValidateSQLMode() { return ValidateSQLModeWith(kSqlModeCheckDsn); }

Status ValidateSQLModeWith(std::string_view dsn) {
  auto conn = DbConnect(dsn);
  if (!conn) return Fail(conn.error());
  auto rows = conn->Query(kSqlModeQuery);
  if (!rows) {
    return WrapFail(fmt::format("Failed to execute SQL-query {}", kSqlModeQuery), rows.error());
  }
  // Each pass has three outcomes: a failed read, an empty optional that marks the end and passes
  // the check, or a row to test. A result with no rows therefore passes too.
  for (;;) {
    auto row = rows->Next();
    if (!row) return WrapFail("Error while reading from DB", row.error());
    if (!*row) return {};
    if (auto read = CheckSqlModeRow(**row); !read) {
      return WrapFail(
          fmt::format("Failed to read row in the result of the SQL-query {}", kSqlModeQuery),
          read.error());
    }
    // The server reports its modes as one comma-separated string, hence the substring search; one
    // matching row is enough to fail.
    if ((**row)[1]->find(kForbiddenSqlMode) != std::string::npos) {
      return Fail(fmt::format(
          "Incompatible SQL-mode: {}. Please disable this mode permanently and restart the "
          "installation",
          kForbiddenSqlMode));
    }
  }
}

}  // namespace zelvora::db
