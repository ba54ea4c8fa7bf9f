#include "host/accounts.h"

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <string>
#include <vector>

#include "base/gotext.h"

namespace zelvora::host {
namespace {

// name:password:uid:gid:gecos:home[:shell]
constexpr std::size_t kMinPasswdFields = 6;

std::vector<std::string_view> SplitColons(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = line.find(':', start);
    fields.push_back(line.substr(start, colon - start));
    if (colon == std::string_view::npos) return fields;
    start = colon + 1;
  }
}

Result<int> ParseId(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return Fail(fmt::format("strconv.Atoi: parsing {}: value out of range", gotext::Quote(text)));
  }
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return Fail(fmt::format("strconv.Atoi: parsing {}: invalid syntax", gotext::Quote(text)));
  }
  return value;
}

// The fields of the first well-formed entry for the user. Comments, blank,
// short and NIS compatibility ("+"/"-") lines are skipped.
Result<std::vector<std::string>> FindPasswdEntry(std::string_view passwd_path,
                                                 std::string_view username) {
  const std::string path(passwd_path);
  std::ifstream in(path);
  if (!in) return ErrnoFail(errno, "open", path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
    const auto fields = SplitColons(line);
    if (fields.size() < kMinPasswdFields || fields[0] != username) continue;
    return std::vector<std::string>(fields.begin(), fields.end());
  }
  if (in.bad()) return ErrnoFail(errno, "read", path);
  return Fail(fmt::format("user: unknown user {}", username), ErrorKind::kNotExist);
}

}  // namespace

Result<UidGid> GetUsersUidGidFrom(std::string_view passwd_path, std::string_view username) {
  auto entry = FindPasswdEntry(passwd_path, username);
  if (!entry) return Fail(entry.error());
  auto uid = ParseId((*entry)[2]);
  if (!uid) return Fail(uid.error());
  auto gid = ParseId((*entry)[3]);
  if (!gid) return Fail(gid.error());
  return UidGid{*uid, *gid};
}

Result<UidGid> GetUsersUidGid(std::string_view username) {
  return GetUsersUidGidFrom(kPasswdPath, username);
}

Status AddLinuxUserWith(proc::Runner& runner, std::string_view passwd_path,
                        std::string_view adduser, std::string_view username,
                        std::string_view home_dir, std::string_view shell) {
  if (GetUsersUidGidFrom(passwd_path, username)) return {};
  auto added = runner
                   .Run({.program = std::string(adduser),
                         .args = {"-d", std::string(home_dir), "-s", std::string(shell),
                                  std::string(username)}})
                   .output;
  if (!added) return Fail(added.error());
  return {};
}

Status AddLinuxUser(proc::Runner& runner, std::string_view username, std::string_view home_dir,
                    std::string_view shell) {
  return AddLinuxUserWith(runner, kPasswdPath, kAddUserProgram, username, home_dir, shell);
}

}  // namespace zelvora::host
