// What the host shows for one thing an installation set up: a file's type,
// mode, owner, group and content digest or a link's target, a package's
// installed versions, a service's state, a kernel parameter's value, the mode
// in SELinux's configuration, the panel's account. The same reading makes the
// receipt at the end of an installation and checks the node against it later,
// so the two compare fact by fact. Only queries run: `rpm -qa`,
// `systemctl is-enabled` and `is-active`, `sysctl -n`, SELECTs in a session
// of the panel's database account (which the installation grants every
// privilege, reading the server's account table among them); files are looked at
// through the node state's root without following a link.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/node_state.h"
#include "install/sets_up.h"
#include "pkgmgr/rpm.h"

namespace zelvora::install {

enum class ItemKind : std::uint8_t {
  kFile,
  kPackage,
  kService,
  kKernelParameter,
  kSelinuxMode,
  kAccount,
  kDatabaseOption,
  kDatabaseLogin,
  kDatabaseAccounts,
};

// The two items of kind kDatabaseAccounts: accounts without a name, and root
// accounts for other hosts than this one.
inline constexpr std::string_view kAnonymousAccounts = "anonymous";
inline constexpr std::string_view kRemoteRootAccounts = "remote root";
// Each item's one fact: the accounts as 'user'@'host', sorted, or "none".
inline constexpr std::string_view kAccountsFact = "accounts";

// "file", "package", "service", "kernel parameter", "SELinux mode", "account",
// "database option", "database login", "database accounts"; the receipt's
// words for the kinds.
std::string_view KindName(ItemKind kind);
std::optional<ItemKind> KindNamed(std::string_view name);

// Fact names and what was read, in the order of the names.
using Facts = std::map<std::string, std::string, std::less<>>;

// Reads facts from one host (a node state), the package database once.
class HostFacts {
 public:
  explicit HostFacts(NodeState& state) : state_(state) {}

  // The facts of one thing; nullopt when it is not there (no file at the
  // path, the package not installed, no such account); an error when it
  // cannot be told (a host program that cannot run, a file that cannot be read).
  Result<std::optional<Facts>> Read(ItemKind kind, std::string_view name, FileContent content);

  // Every entry below a directory, as "path" names, sorted, without following
  // a link; the directory itself first.
  Result<std::vector<std::string>> TreeEntries(std::string_view dir);

 private:
  Result<std::optional<Facts>> File(std::string_view path, FileContent content);
  Result<std::optional<Facts>> Package(std::string_view name);
  Result<std::optional<Facts>> Service(std::string_view name);
  Result<std::optional<Facts>> KernelParameter(std::string_view name);
  Result<std::optional<Facts>> SelinuxMode(std::string_view path);
  Result<std::optional<Facts>> Account(std::string_view name);
  Result<std::optional<Facts>> DatabaseOption(std::string_view name);
  Result<std::optional<Facts>> DatabaseLogin(std::string_view path);
  Result<std::optional<Facts>> DatabaseAccounts(std::string_view which);
  std::string NameOf(std::string_view database, unsigned id);

  NodeState& state_;
  std::optional<Result<std::vector<pkgmgr::RpmPackage>>> packages_;
};

}  // namespace zelvora::install
