/*
 * Looks up accounts by parsing the passwd and group files as text, and adds a missing account by
 * running adduser. ReadEntries turns a file into rows of owned strings and drops rows with too few
 * fields, so the functions after it index fields without checking. A passwd row found by name goes
 * through IdsOf for its numbers, and LookUpAccount then uses the primary group as the start of the
 * list that GroupsOf extends. Nothing is cached: every call reads the files again.
 */
#include "host/accounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <vector>

#include "base/gotext.h"

namespace zelvora::host {
namespace {

// name:password:uid:gid:gecos:home[:shell]
constexpr std::size_t kMinPasswdFields = 6;
// name:password:gid:member,member,...
constexpr std::size_t kGroupFields = 4;

// Gives one field more than there are separators, so "a::b" yields "a", "" and "b", and an empty
// line yields one empty field. The fields are views into the line, which must outlive them.
std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = line.find(separator, start);
    // For the last field at is npos, and substr cuts the oversized count down to the rest of the
    // line.
    fields.push_back(line.substr(start, at - start));
    if (at == std::string_view::npos) return fields;
    start = at + 1;
  }
}

std::vector<std::string_view> SplitColons(std::string_view line) { return Split(line, ':'); }
std::vector<std::string_view> SplitCommas(std::string_view list) { return Split(list, ','); }

// The whole text must be one decimal int: "12x" stops early and is refused, and 2147483648 is out
// of range. A minus sign is accepted, so callers that need a non-negative id check for it
// themselves.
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

using Entry = std::vector<std::string>;

// The entries of a colon-separated database file with at least min_fields
// fields. Comments, blank, short and NIS compatibility ("+"/"-") lines are
// skipped.
Result<std::vector<Entry>> ReadEntries(std::string_view file, std::size_t min_fields) {
  const std::string path(file);
  std::ifstream in(path);
  if (!in) return ErrnoFail(errno, "open", path);
  std::vector<Entry> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
    const auto fields = SplitColons(line);
    // The views point into line, which the next getline overwrites, so the fields are copied into
    // strings here.
    if (fields.size() >= min_fields) entries.emplace_back(fields.begin(), fields.end());
  }
  // An ordinary end of file also ends the loop, but does not set the bad bit; only a real read
  // error does.
  if (in.bad()) return ErrnoFail(errno, "read", path);
  return entries;
}

// The fields of the first well-formed entry for the user.
Result<Entry> FindPasswdEntry(std::string_view passwd_path, std::string_view username) {
  auto entries = ReadEntries(passwd_path, kMinPasswdFields);
  if (!entries) return Fail(entries.error());
  for (Entry& entry : *entries) {
    // The row is moved out of the local list, which is discarded on return.
    if (entry[0] == username) return std::move(entry);
  }
  return Fail(fmt::format("user: unknown user {}", username), ErrorKind::kNotExist);
}

// Fields 2 and 3 exist because FindPasswdEntry returns only rows of at least kMinPasswdFields
// fields.
Result<UidGid> IdsOf(const Entry& passwd_entry) {
  auto uid = ParseId(passwd_entry[2]);
  if (!uid) return Fail(uid.error());
  auto gid = ParseId(passwd_entry[3]);
  if (!gid) return Fail(gid.error());
  return UidGid{*uid, *gid};
}

// The primary group, then each group of the group file that lists the user,
// once. A group whose number does not parse is passed over.
Result<std::vector<gid_t>> GroupsOf(std::string_view group_path, std::string_view username,
                                    gid_t primary) {
  auto entries = ReadEntries(group_path, kGroupFields);
  if (!entries) return Fail(entries.error());
  std::vector<gid_t> groups{primary};
  for (const Entry& entry : *entries) {
    const auto members = SplitCommas(entry[3]);
    if (std::find(members.begin(), members.end(), username) == members.end()) continue;
    auto gid = ParseId(entry[2]);
    if (!gid || *gid < 0) continue;
    const auto id = static_cast<gid_t>(*gid);
    // The group file may list the user under the primary group too. With primary 1000 and
    // memberships 1000 and 27, the result is {1000, 27}.
    if (std::find(groups.begin(), groups.end(), id) == groups.end()) groups.push_back(id);
  }
  return groups;
}

// Plain concatenation, since the paths are absolute: "/mnt" gives "/mnt/etc/passwd" and "" leaves
// the path unchanged.
std::string Under(std::string_view root, std::string_view path) {
  return fmt::format("{}{}", root, path);
}

}  // namespace

Result<UidGid> GetUsersUidGid(std::string_view username, std::string_view root) {
  auto entry = FindPasswdEntry(Under(root, kPasswdPath), username);
  if (!entry) return Fail(entry.error());
  return IdsOf(*entry);
}

// Needs the group file as well as the passwd file; if either cannot be read, the lookup fails and
// no partial account is returned.
Result<proc::Account> LookUpAccount(std::string_view username, std::string_view root) {
  auto entry = FindPasswdEntry(Under(root, kPasswdPath), username);
  if (!entry) return Fail(entry.error());
  auto ids = IdsOf(*entry);
  if (!ids) return Fail(ids.error());
  auto groups = GroupsOf(Under(root, kGroupPath), username, static_cast<gid_t>(ids->gid));
  if (!groups) return Fail(groups.error());
  return proc::Account{.name = std::string(username),
                       .uid = static_cast<uid_t>(ids->uid),
                       .gid = static_cast<gid_t>(ids->gid),
                       .groups = std::move(*groups),
                       .home = (*entry)[5],
                       .shell = entry->size() > 6 ? (*entry)[6] : std::string()};
}

Status AddLinuxUser(proc::Runner& runner, std::string_view username, std::string_view home_dir,
                    std::string_view shell, std::string_view root) {
  // A successful lookup is the only thing that skips adduser; the ids it found are not used.
  if (GetUsersUidGid(username, root)) return {};
  auto added = runner
                   .Run({.program = std::string(kAddUserProgram),
                         .args = {"-d", std::string(home_dir), "-s", std::string(shell),
                                  std::string(username)}})
                   .output;
  if (!added) return Fail(added.error());
  return {};
}

}  // namespace zelvora::host
