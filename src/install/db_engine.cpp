#include "install/db_engine.h"

#include <dirent.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "db/sql_mode.h"
#include "fs/files.h"
#include "host/services.h"
#include "logger/logger.h"
#include "pkgmgr/dnf.h"

namespace zelvora::install {
namespace {

void LogInfo(const std::string& message) { logger::Get().log.Info(message); }

Status RemoveLeftover(const NodeState& state, std::string_view path) {
  LogInfo(fmt::format("** Removing {}", path));
  if (auto removed = fs::Remove(state.Path(path)); !removed) {
    return WrapFail(fmt::format("Failed to remove {}", path), removed.error());
  }
  return {};
}

// Moves src to dst. Where the file system cannot rename a directory in one step
// (EXDEV: an overlay whose lower layer holds it), the directory is made anew at
// dst with the same mode and owner, its entries moved one by one, and the empty
// original removed, as mv does.
Status MoveTree(const std::string& src, const std::string& dst) {
  if (std::rename(src.c_str(), dst.c_str()) == 0) return {};
  const int err = errno;
  struct stat st {};
  if (err != EXDEV || ::lstat(src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(Error::FromErrno(err, "rename", src));
  }
  if (::mkdir(dst.c_str(), st.st_mode & 07777) != 0) return ErrnoFail(errno, "mkdir", dst);
  if (::lchown(dst.c_str(), st.st_uid, st.st_gid) != 0) return ErrnoFail(errno, "chown", dst);
  if (::chmod(dst.c_str(), st.st_mode & 07777) != 0) return ErrnoFail(errno, "chmod", dst);
  DIR* dir = ::opendir(src.c_str());
  if (dir == nullptr) return ErrnoFail(errno, "open", src);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    if (auto moved = MoveTree(src + "/" + name, dst + "/" + name); !moved) return moved;
  }
  if (::rmdir(src.c_str()) != 0) return ErrnoFail(errno, "rmdir", src);
  return {};
}

// A data directory here may hold the only copy of someone's databases (a
// server from other packaging passes the pre-checks), so it is kept under a
// new name rather than deleted.
Status MoveDataDirAside(const NodeState& state) {
  const std::string_view data_dir = kMariadbDataDir;
  struct stat st {};
  if (::lstat(state.Path(data_dir).c_str(), &st) != 0) return RemoveLeftover(state, data_dir);
  const std::string target = MovedAsidePath(data_dir, state.now());
  LogInfo(fmt::format("** Moving {} aside to {}", data_dir, target));
  const std::string context = fmt::format("Failed to move {} aside to {}", data_dir, target);
  if (::lstat(state.Path(target).c_str(), &st) == 0)
    return WrapFail(context, Error::FromErrno(EEXIST, "rename", state.Path(target)));
  if (auto moved = MoveTree(state.Path(data_dir), state.Path(target)); !moved) {
    return WrapFail(context, moved.error());
  }
  return {};
}

Status WriteConfig(const NodeState& state, std::string_view path, std::string_view text) {
  LogInfo(fmt::format("** Create file {}", path));
  if (auto written = fs::WriteLines(state.Path(path), {std::string(text)}); !written) {
    return WrapFail(fmt::format("Failed to write initial configuration to {}", path),
                    written.error());
  }
  return {};
}

}  // namespace

std::string MovedAsidePath(std::string_view path, std::chrono::system_clock::time_point when) {
  // A time_point would be formatted in local time: the name says UTC.
  const std::tm utc = fmt::gmtime(std::chrono::system_clock::to_time_t(when));
  return fmt::format("{}.before-zelvora-{:%Y%m%dT%H%M%SZ}", path, utc);
}

Status DbInstallEngine(NodeState& state) {
  proc::Runner& runner = state.runner;
  if (auto st = RemoveLeftover(state, kMyCnfPath); !st) return st;
  if (auto st = RemoveLeftover(state, kRootMyCnfPath); !st) return st;
  if (auto st = MoveDataDirAside(state); !st) return st;
  if (auto st = WriteConfig(state, kMyCnfPath, kMariadbConfigLines); !st) return st;
  LogInfo("** Installing Mariadb");
  if (auto st = pkgmgr::DnfInstall(runner, {std::string(kMariadbPackage)}); !st) {
    return WrapFail(fmt::format("Failed to install {}", kMariadbPackage), st.error());
  }
  if (auto st = WriteConfig(state, kZelvoraCnfPath, kMariadbZelvoraConfigLines); !st) return st;
  if (auto st = host::SystemCtlRestart(runner, {std::string(kMariadbService)}); !st) {
    return WrapFail(fmt::format("Failed to restart {}", kMariadbService), st.error());
  }
  if (auto st = host::SystemCtlEnable(runner, {std::string(kMariadbService)}); !st) {
    return WrapFail(fmt::format("Failed to enable {}", kMariadbService), st.error());
  }
  return db::ValidateSQLMode(state.database);
}

}  // namespace zelvora::install
