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

// Each reads the user database below `root` ("" on a real host: /etc/passwd
// and /etc/group themselves); messages name the files read.

// Adds the user with "adduser -d home_dir -s shell username" unless it exists;
// an existing account is neither inspected nor changed.
Status AddLinuxUser(proc::Runner& runner, std::string_view username, std::string_view home_dir,
                    std::string_view shell, std::string_view root = "");

struct UidGid {
  int uid;
  int gid;
};

// The user's numeric user id and primary group id.
Result<UidGid> GetUsersUidGid(std::string_view username, std::string_view root = "");

// The account as a program runs as it: its ids and home from /etc/passwd, and
// as supplementary groups its primary group and every group of /etc/group
// that lists it as a member. Fails as GetUsersUidGid does for a missing user.
Result<proc::Account> LookUpAccount(std::string_view username, std::string_view root = "");

}  // namespace zelvora::host
