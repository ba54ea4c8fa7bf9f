// The panel's system account. Accounts are read from /etc/passwd directly: a
// static binary must not load the host's name-service modules.
#pragma once

#include <string_view>

#include "base/error.h"
#include "proc/runner.h"

namespace zelvora::host {

inline constexpr std::string_view kPasswdPath = "/etc/passwd";
inline constexpr std::string_view kGroupPath = "/etc/group";
inline constexpr std::string_view kAddUserProgram = "/usr/sbin/adduser";

// Adds the user with "adduser -d home_dir -s shell username" unless it exists;
// an existing account is neither inspected nor changed.
Status AddLinuxUser(proc::Runner& runner, std::string_view username, std::string_view home_dir,
                    std::string_view shell);

struct UidGid {
  int uid;
  int gid;
};

// The user's numeric user id and primary group id.
Result<UidGid> GetUsersUidGid(std::string_view username);

// The account as a program runs as it: its ids and home from /etc/passwd, and
// as supplementary groups its primary group and every group of /etc/group
// that lists it as a member. Fails as GetUsersUidGid does for a missing user.
Result<proc::Account> LookUpAccount(std::string_view username);

// The same against another user database file and adduser program, for tests.
Status AddLinuxUserWith(proc::Runner& runner, std::string_view passwd_path,
                        std::string_view adduser, std::string_view username,
                        std::string_view home_dir, std::string_view shell);
Result<UidGid> GetUsersUidGidFrom(std::string_view passwd_path, std::string_view username);
Result<proc::Account> LookUpAccountIn(std::string_view passwd_path, std::string_view group_path,
                                      std::string_view username);

}  // namespace zelvora::host
