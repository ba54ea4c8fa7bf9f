/*
 * Reads the present state of one host item as a set of named texts, which can be stored and later
 * compared for equality. HostFacts::Read picks the method for the item's kind, and each method
 * takes its facts from files, a command or the database server. The results keep three cases
 * apart: facts, nothing when the item does not exist, and an error when its state could not be
 * learned. Lists are sorted so that the same state gives the same text. TreeEntries stands beside
 * this and lists the paths below a directory.
 */
#include "install/node_facts.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/unique_fd.h"
#include "db/credentials.h"
#include "db/session.h"
#include "fs/files.h"
#include "fs/safe_open.h"
#include "install/db_configure.h"
#include "release/verify.h"

namespace zelvora::install {
namespace {

constexpr std::string_view kPasswd = "/etc/passwd";
constexpr std::string_view kGroup = "/etc/group";
constexpr std::string_view kSelinuxModeKey = "SELINUX=";
constexpr std::size_t kHashBuffer = 64 * 1024;

// Indexed by the number of the ItemKind, so the order here must follow the enumerators; a kind
// added or moved there needs the same change here. KindNamed turns a position back into a kind.
constexpr std::array<std::string_view, 9> kKindNames = {
    "file",    "package",         "service",        "kernel parameter", "SELinux mode",
    "account", "database option", "database login", "database accounts"};
// Root's accounts for the host itself; any other host is a remote one.
constexpr std::string_view kRemoteRootQuery =
    "SELECT Host FROM mysql.user WHERE User = 'root' "
    "AND Host NOT IN ('localhost', '127.0.0.1', '::1')";
// The server's answers to a login it refuses: bad password or no such account,
// no rights on the database, no such database.
constexpr std::string_view kLoginRefusals[] = {"Error 1045 ", "Error 1044 ", "Error 1049 ",
                                               "Error 1698 "};

std::string Hex(std::string_view bytes) {
  std::string text;
  // The bytes are taken as unsigned because a plain char may be negative and would be printed with
  // a minus sign. The bytes 0x0a and 0xff give "0aff".
  for (const unsigned char c : bytes) text += fmt::format("{:02x}", c);
  return text;
}

// Takes line feeds and blanks off the end only; tabs and everything inside the text stay.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

// The fields of a colon-separated line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    const std::size_t colon = line.find(':', at);
    // Empty fields are kept, since callers go by position: "a::c" gives "a", "" and "c". Even an
    // empty line gives one field, so the first is there to read. The fields are views into line.
    fields.push_back(line.substr(at, colon == std::string_view::npos ? colon : colon - at));
    if (colon == std::string_view::npos) return fields;
    at = colon + 1;
  }
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    // Steps past the line feed, so a final one adds no empty line: "a\nb\n" and "a\nb" both give
    // two lines. Empty lines in between are kept.
    at = end + 1;
  }
  return lines;
}

// The SHA-256 of the regular file at path, opened without following a link
// (a pipe put there cannot stall the check) and read through that descriptor.
Result<std::string> ContentDigest(const std::string& path, std::string_view shown) {
  auto file = fs::OpenRegularFile(path, O_RDONLY, fs::FinalLink::kNotFollowed);
  if (!file) return Fail(file.error());
  auto digest = release::Sha256::New();
  if (!digest) return Fail(digest.error());
  // The content goes through the digest piece by piece, so a large file needs no more memory than
  // this buffer.
  std::string buffer(kHashBuffer, '\0');
  while (true) {
    const ssize_t got = ::read(file->get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ErrnoFail(errno, "read", shown);
    if (got == 0) break;
    digest->Update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  return Hex(digest->Final());
}

}  // namespace

// A number beyond the table makes at() throw instead of reading past its end.
std::string_view KindName(ItemKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)); }

std::optional<ItemKind> KindNamed(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<ItemKind>(i);
  }
  return std::nullopt;
}

Result<std::optional<Facts>> HostFacts::Read(ItemKind kind, std::string_view name,
                                             FileContent content) {
  switch (kind) {
    case ItemKind::kFile:
      return File(name, content);
    case ItemKind::kPackage:
      return Package(name);
    case ItemKind::kService:
      return Service(name);
    case ItemKind::kKernelParameter:
      return KernelParameter(name);
    case ItemKind::kSelinuxMode:
      return SelinuxMode(name);
    case ItemKind::kAccount:
      return Account(name);
    case ItemKind::kDatabaseOption:
      return DatabaseOption(name);
    case ItemKind::kDatabaseLogin:
      return DatabaseLogin(name);
    case ItemKind::kDatabaseAccounts:
      return DatabaseAccounts(name);
  }
  // Reached only by a number that is no enumerator, as a cast can produce.
  return Fail(fmt::format("unknown kind of item {}", static_cast<int>(kind)));
}

// A number without a name in the database stands as itself.
std::string HostFacts::NameOf(std::string_view database, unsigned id) {
  const std::string number = std::to_string(id);
  auto text = fs::ReadWholeFile(state_.Path(database));
  if (!text) return number;
  for (std::string_view line : Lines(*text)) {
    const std::vector<std::string_view> fields = Fields(line);
    // The id is the third field in both the passwd and the group file: "zelvora:x:990:" answers to
    // 990. The comparison is between texts, and the first line wins where several share an id.
    if (fields.size() >= 3 && fields[2] == number) return std::string(fields[0]);
  }
  return number;
}

Result<std::optional<Facts>> HostFacts::File(std::string_view path, FileContent content) {
  std::string at = state_.Path(path);
  // A directory's name ends with '/'; lstat would follow a link there.
  while (at.size() > 1 && at.back() == '/') at.pop_back();
  struct stat st {};
  if (::lstat(at.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is no directory, so the item cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return ErrnoFail(errno, "lstat", path);
  }
  Facts facts{{"type", std::string(fs::FileTypeName(st.st_mode))}};
  // A link is described by its target alone, which need not exist. Its owner and mode are not
  // facts.
  if (S_ISLNK(st.st_mode)) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(at, error);
    if (error) return Fail(fmt::format("readlink {}: {}", path, error.message()));
    facts["target"] = target.string();
    return facts;
  }
  // The mask drops the file type and keeps the setuid, setgid and sticky bits: 0100644 gives
  // "0644" and 041777 gives "1777".
  facts["mode"] = fmt::format("{:04o}", st.st_mode & 07777);
  facts["owner"] = NameOf(kPasswd, st.st_uid);
  facts["group"] = NameOf(kGroup, st.st_gid);
  // Content marked kPanels is left out, so such a file is compared by type, mode, owner and group
  // only.
  if (S_ISREG(st.st_mode) && content != FileContent::kPanels) {
    auto digest = ContentDigest(at, path);
    if (!digest) return Fail(digest.error());
    facts["sha256"] = std::move(*digest);
  }
  return facts;
}

Result<std::optional<Facts>> HostFacts::Package(std::string_view name) {
  // The list is fetched on first use and kept, a failed one too: every later package item then
  // gets the same error without another run.
  if (!packages_) packages_ = pkgmgr::RpmList(state_.runner);
  if (!*packages_) return Fail(packages_->error());
  std::vector<std::string> versions;
  for (const pkgmgr::RpmPackage& p : **packages_) {
    // The name may carry an architecture: "glibc" takes every installed glibc, "glibc.i686" only
    // that one.
    if (p.name != name && fmt::format("{}.{}", p.name, p.arch) != name) continue;
    versions.push_back(fmt::format("{}-{}.{}", p.version, p.release, p.arch));
  }
  if (versions.empty()) return std::nullopt;
  // Several versions of a package can be installed side by side; sorting makes the joined text
  // independent of the order in which they were listed.
  std::sort(versions.begin(), versions.end());
  return Facts{{"version", fmt::format("{}", fmt::join(versions, ", "))}};
}

// systemctl answers with its exit status: 0 enabled (active), anything else
// not; only a run that did not end normally leaves the state unknown.
Result<std::optional<Facts>> HostFacts::Service(std::string_view name) {
  Facts facts;
  for (std::string_view question : {"is-enabled", "is-active"}) {
    const proc::RunResult ran = state_.runner.Run(
        {.program = "systemctl", .args = {std::string(question), std::string(name)}});
    if (ran.exit_code < 0) return Fail(ran.output.error());
    // Any other normal exit counts as "no", so a service the host no longer knows shows up as
    // changed facts and not as a missing item.
    facts[question == "is-enabled" ? "enabled" : "active"] = ran.exit_code == 0 ? "yes" : "no";
  }
  return facts;
}

Result<std::optional<Facts>> HostFacts::KernelParameter(std::string_view name) {
  // With -n, sysctl prints the value without the parameter's name; the line feed after it is
  // trimmed below.
  auto value = state_.runner.Run({.program = "sysctl", .args = {"-n", std::string(name)}}).output;
  if (!value) return Fail(value.error());
  return Facts{{"value", std::string(Trimmed(*value))}};
}

Result<std::optional<Facts>> HostFacts::SelinuxMode(std::string_view path) {
  auto text = fs::ReadWholeFile(state_.Path(path));
  if (!text) {
    if (text.error().Is(ErrorKind::kNotExist)) return std::nullopt;
    return Fail(text.error());
  }
  std::string mode = "(none)";
  for (std::string_view line : Lines(*text)) {
    // The key ends in "=", so "SELINUXTYPE=" lines and commented ones do not match. When several
    // lines do, the last one counts. This is the mode written in the file, not the one the kernel
    // runs with.
    if (line.starts_with(kSelinuxModeKey)) mode = Trimmed(line.substr(kSelinuxModeKey.size()));
  }
  return Facts{{"mode", mode}};
}

Result<std::optional<Facts>> HostFacts::Account(std::string_view name) {
  auto text = fs::ReadWholeFile(state_.Path(kPasswd));
  if (!text) return Fail(text.error());
  for (std::string_view line : Lines(*text)) {
    const std::vector<std::string_view> fields = Fields(line);
    // An entry needs all seven fields, because the shell is read at index 6; shorter lines are
    // passed over.
    if (fields.size() < 7 || fields[0] != name) continue;
    return Facts{{"uid", std::string(fields[2])},
                 {"gid", std::string(fields[3])},
                 {"home", std::string(fields[5])},
                 {"shell", std::string(fields[6])}};
  }
  return std::nullopt;
}

// Asked as the panel's account: the server applies the options to its sessions.
Result<std::optional<Facts>> HostFacts::DatabaseOption(std::string_view name) {
  // The name becomes part of the statement's text below, so it has to pass this check first.
  if (Status plain = db::CheckName("option", name); !plain) return Fail(plain.error());
  auto session = db::OpenPanelSession(state_.database, state_.root);
  if (!session) return Fail(session.error());
  auto rows = session->Query(fmt::format("SELECT @@GLOBAL.{}", name));
  if (!rows) return Fail(rows.error());
  // One row of one column is the only shape that can be read as the option's value; an SQL NULL in
  // it is written as "NULL".
  if (rows->size() != 1 || rows->front().size() != 1) {
    return Fail(fmt::format("the server gave no value of {}", name));
  }
  return Facts{{"value", rows->front()[0].value_or("NULL")}};
}

// A refused login is a fact about the node; a server that cannot be reached
// leaves it unknown.
Result<std::optional<Facts>> HostFacts::DatabaseLogin(std::string_view path) {
  auto creds = db::DbGetCredentialsFrom(state_.Path(path));
  if (!creds) {
    if (creds.error().Is(ErrorKind::kNotExist)) return std::nullopt;
    return Fail(creds.error());
  }
  // Starts from a login that works; only a refusal by the server turns it to "no". The account and
  // database names come from the credentials file, and the password is not among the facts.
  Facts facts{{"account", creds->user}, {"database", creds->database}, {"login", "yes"}};
  auto session = db::Session::Open(*creds, state_.database);
  if (!session) {
    const std::string message = session.error().message();
    // The client's message is searched for the server's error number. The blank that ends each
    // pattern keeps a longer number with the same first digits from matching.
    const bool refused =
        std::any_of(std::begin(kLoginRefusals), std::end(kLoginRefusals),
                    [&](std::string_view code) { return message.find(code) != std::string::npos; });
    if (!refused) return Fail(session.error());
    facts["login"] = "no";
  }
  return facts;
}

// The anonymous accounts are the ones the installation drops (the same
// query); root's for other hosts are kept as the server had them.
Result<std::optional<Facts>> HostFacts::DatabaseAccounts(std::string_view which) {
  // Stays empty for the anonymous accounts, which are then written as ''@'localhost', for example.
  // The queries return the host alone, so the user has to be added here.
  std::string_view user;
  std::string_view query;
  if (which == kAnonymousAccounts) {
    query = kAnonymousAccountsQuery;
  } else if (which == kRemoteRootAccounts) {
    user = "root";
    query = kRemoteRootQuery;
  } else {
    return Fail(fmt::format("unknown database accounts {}", which));
  }
  auto session = db::OpenPanelSession(state_.database, state_.root);
  if (!session) return Fail(session.error());
  auto rows = session->Query(query);
  if (!rows) return Fail(rows.error());
  std::vector<std::string> accounts;
  for (const db::Row& row : *rows) {
    if (row.size() == 1 && row[0]) accounts.push_back(fmt::format("'{}'@'{}'", user, *row[0]));
  }
  std::sort(accounts.begin(), accounts.end());
  // An empty list is written as "none", so that having no such accounts is a fact that can be
  // compared and not a missing item.
  return Facts{{std::string(kAccountsFact),
                accounts.empty() ? "none" : fmt::format("{}", fmt::join(accounts, ", "))}};
}

Result<std::vector<std::string>> HostFacts::TreeEntries(std::string_view dir) {
  // The directory itself comes first in the result, but a directory that does not exist gives an
  // empty list without it.
  std::vector<std::string> entries{std::string(dir)};
  const std::string top = state_.Path(dir);
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(top, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
    return Fail(fmt::format("read directory {}: {}", dir, error.message()));
  }
  std::string base(dir);
  if (!base.ends_with('/')) base += '/';
  // When increment fails, it sets error and makes the iterator equal to the end, so the loop stops
  // and the check after it reports the failure instead of a partial list. Linked directories are
  // listed but not entered.
  for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    const std::string full = walk->path().string();
    // Puts the caller's spelling of the directory in place of the one from state_.Path: with dir
    // "/etc/d" and top "/mnt/etc/d", "/mnt/etc/d/a/b" loses 11 characters and becomes
    // "/etc/d/a/b". If top already ends in a slash, there is no separator left to skip.
    entries.push_back(base + full.substr(top.size() + (top.ends_with('/') ? 0 : 1)));
  }
  if (error) return Fail(fmt::format("read directory {}: {}", dir, error.message()));
  // A directory walk has no fixed order, so the entries are sorted; starting at the second one
  // keeps dir in front.
  std::sort(entries.begin() + 1, entries.end());
  return entries;
}

}  // namespace zelvora::install
