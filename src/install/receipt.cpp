/*
 * Turns the steps of a sequence into a receipt and moves receipts to and from disk. TakeReceipt
 * has WantedOf list what the steps name, reads each thing's facts from the host and keeps those it
 * finds. KeepReceipt writes the JSON that ReceiptText makes; ReadReceipt checks the directory and
 * the opened file before it hands the bytes to ParseReceipt. The writer and the parser must change
 * together, since keys and content names are spelled out on both sides.
 */
#include "install/receipt.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "db/credentials.h"
#include "fs/logged_fd.h"
#include "fs/pending_file.h"
#include "fs/safe_open.h"
#include "install/host_config.h"
#include "install/identity.h"

namespace zelvora::install {
namespace {

using Json = nlohmann::json;

// A receipt is a few hundred items; anything far larger is not one.
constexpr std::size_t kMaxReceiptBytes = 16 * 1024 * 1024;

// Indexed by the value of FileContent, when writing and when ContentNamed reads a name back, so
// the order must follow the enumerators. The names stand in stored receipts: changing one makes
// older receipts unreadable.
constexpr std::string_view kContentNames[] = {"hashed", "secret", "panel's"};

// One thing to ask the host about, before it is known whether the host has it.
struct Wanted {
  ItemKind kind = ItemKind::kFile;
  std::string name{};
  FileContent content = FileContent::kHashed;
};

// The things the rows name, each once, in the order of the rows; the trees
// are listed as the host has them now.
Result<std::vector<Wanted>> WantedOf(std::span<const SequenceStep> steps, HostFacts& host) {
  std::vector<Wanted> wanted;
  std::set<std::pair<ItemKind, std::string>> seen;
  // Kind and name together make a thing unique, so a package and a service of one name both stay.
  // The first mention wins, its content included: a later row naming the same file with another
  // content changes nothing.
  auto add = [&](ItemKind kind, std::string_view name, FileContent content) {
    if (seen.emplace(kind, std::string(name)).second) {
      wanted.push_back({kind, std::string(name), content});
    }
  };
  for (const SequenceStep& step : steps) {
    const SetsUp& up = step.sets_up;
    if (up.panel_account) add(ItemKind::kAccount, kPanelAccount, FileContent::kHashed);
    if (up.selinux_config) {
      add(ItemKind::kSelinuxMode, kSelinuxConfigs[1], FileContent::kHashed);
    }
    // A pattern (libguestfs-*) names no one package that could be asked for.
    for (std::string_view name : up.packages) {
      if (name.find('*') == std::string_view::npos) add(ItemKind::kPackage, name, {});
    }
    for (std::string_view name : up.services) add(ItemKind::kService, name, {});
    for (std::string_view name : up.kernel_parameters) add(ItemKind::kKernelParameter, name, {});
    for (std::string_view name : up.database_options) add(ItemKind::kDatabaseOption, name, {});
    if (up.database_login) add(ItemKind::kDatabaseLogin, db::kCredentialsFile, {});
    if (up.database_accounts) {
      add(ItemKind::kDatabaseAccounts, kAnonymousAccounts, {});
      add(ItemKind::kDatabaseAccounts, kRemoteRootAccounts, {});
    }
    // Named files go in before the trees of the same step. If a tree also lists a file named here
    // as secret, the earlier entry stands and the file is not turned into a hashed one.
    for (const SetUpFile& file : up.files) add(ItemKind::kFile, file.path, file.content);
    for (std::string_view dir : up.trees) {
      auto entries = host.TreeEntries(dir);
      if (!entries) return Fail(entries.error());
      for (const std::string& entry : *entries) add(ItemKind::kFile, entry, FileContent::kHashed);
    }
  }
  return wanted;
}

// The reverse of kContentNames. An unknown name throws, and ParseReceipt turns the exception into
// its "is not a receipt" error.
FileContent ContentNamed(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kContentNames); ++i) {
    if (kContentNames[i] == name) return static_cast<FileContent>(i);
  }
  throw std::invalid_argument(fmt::format("unknown content {}", name));
}

// The kinds whose facts come from the database server, and so the ones TakeReceipt may keep
// unread.
bool IsDatabaseItem(ItemKind kind) {
  return kind == ItemKind::kDatabaseOption || kind == ItemKind::kDatabaseLogin ||
         kind == ItemKind::kDatabaseAccounts;
}

Error NotReceipt(std::string_view shown, std::string_view why) {
  return Error(fmt::format("{} is not a receipt: {}", shown, why));
}

}  // namespace

std::string ReceiptItem::What() const { return fmt::format("{} {}", KindName(kind), name); }

Result<Receipt> TakeReceipt(std::span<const SequenceStep> steps, NodeState& state,
                            std::string_view profile, std::string_view installer_version) {
  HostFacts host(state);
  auto wanted = WantedOf(steps, host);
  if (!wanted) return Fail(wanted.error());
  Receipt receipt{.profile = std::string(profile),
                  .installer_version = std::string(installer_version)};
  for (Wanted& thing : *wanted) {
    auto facts = host.Read(thing.kind, thing.name, thing.content);
    // A failed read of a database item is stored with its reason and no facts, and the loop goes
    // on. For the other kinds a failed read ends the whole receipt below.
    if (!facts && IsDatabaseItem(thing.kind)) {
      receipt.items.push_back({.kind = thing.kind,
                               .name = std::move(thing.name),
                               .content = thing.content,
                               .unread = facts.error().message()});
      continue;
    }
    if (!facts) {
      return WrapFail(fmt::format("{} {}", KindName(thing.kind), thing.name), facts.error());
    }
    // The read succeeded but the host does not have the thing, which is no error: it is left out.
    if (!*facts) continue;
    receipt.items.push_back({.kind = thing.kind,
                             .name = std::move(thing.name),
                             .content = thing.content,
                             .facts = std::move(**facts)});
  }
  return receipt;
}

std::string ReceiptText(const Receipt& receipt) {
  Json items = Json::array();
  for (const ReceiptItem& item : receipt.items) {
    Json entry{{"kind", KindName(item.kind)}, {"name", item.name}, {"facts", item.facts}};
    // Content is written for files only; for other kinds the parser leaves the field's default.
    if (item.kind == ItemKind::kFile) {
      entry["content"] = kContentNames[static_cast<std::size_t>(item.content)];
    }
    if (!item.unread.empty()) entry["unread"] = item.unread;
    items.push_back(std::move(entry));
  }
  const Json out{{"format", receipt.format},
                 {"profile", receipt.profile},
                 {"installer_version", receipt.installer_version},
                 {"items", std::move(items)}};
  // With the replace handler, bytes that are not valid UTF-8, in a file name or an error message
  // for instance, become replacement characters; the default handler would throw here.
  return out.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// nlohmann's exceptions stay here: whatever the text, the caller gets an error value.
Result<Receipt> ParseReceipt(std::string_view text, std::string_view shown) {
  try {
    // Text cut off in the middle throws here, and a missing key throws in at(); both end in the
    // catch below.
    const Json in = Json::parse(text);
    Receipt receipt{.format = in.at("format").get<int>(),
                    .profile = in.at("profile").get<std::string>(),
                    .installer_version = in.at("installer_version").get<std::string>()};
    // Checked before the items are read, so a receipt of another format is refused by its number
    // and not by some item this parser cannot read.
    if (receipt.format != kReceiptFormat) {
      return Fail(NotReceipt(
          shown, fmt::format("format {} is not format {}", receipt.format, kReceiptFormat)));
    }
    for (const Json& entry : in.at("items")) {
      const auto kind = KindNamed(entry.at("kind").get<std::string>());
      if (!kind) return Fail(NotReceipt(shown, "an item of an unknown kind"));
      ReceiptItem item{.kind = *kind, .name = entry.at("name").get<std::string>()};
      // The optional keys are looked for first, because operator[] on a const JSON object is
      // undefined for a missing key.
      if (entry.contains("content"))
        item.content = ContentNamed(entry["content"].get<std::string>());
      if (entry.contains("unread")) item.unread = entry["unread"].get<std::string>();
      // Each fact must be a string; a number or a nested object throws and refuses the whole
      // receipt.
      for (const auto& [fact, value] : entry.at("facts").items()) {
        item.facts[fact] = value.get<std::string>();
      }
      receipt.items.push_back(std::move(item));
    }
    return receipt;
  } catch (const std::exception& e) {
    return Fail(NotReceipt(shown, e.what()));
  }
}

Status KeepReceipt(const std::string& path, const Receipt& receipt) {
  // "state/receipt.json" gives the directory "state"; a bare file name gives ".".
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  if (auto opened = fs::OpenStateDirectory(dir, fs::MissingDirs::kCreate); !opened) {
    return Fail(opened.error());
  }
  return fs::WriteOwnedFile(path, ReceiptText(receipt), 0600, ::geteuid(), ::getegid());
}

Result<Receipt> ReadReceipt(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  // Reading must leave the host as it was, so a missing directory is an error here and is not
  // created.
  if (auto opened = fs::OpenStateDirectory(dir, fs::MissingDirs::kFail); !opened) {
    return Fail(opened.error());
  }
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the open
  // from waiting for a writer if a FIFO stands there; the regular-file test below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(fs::NotRegularFile(path, S_IFLNK));
    return ErrnoFail(errno, "open", path);
  }
  const fs::LoggedFd file(fd, path);
  // Taken from the descriptor, so the checks concern the very file that is read, even if the path
  // is given to another file meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrnoFail(errno, "stat", path);
  if (!S_ISREG(st.st_mode)) return Fail(fs::NotRegularFile(path, st.st_mode));
  if (Status own = fs::CheckFileStatus(st, path, {.owner = ::geteuid()}); !own) {
    return Fail(own.error());
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoFail(errno, "read", path);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Tested after each piece, so memory use passes the limit by at most one buffer of 8192 bytes;
    // a file of exactly 16 MiB still goes to the parser.
    if (text.size() > kMaxReceiptBytes) return Fail(NotReceipt(path, "too large"));
  }
  return ParseReceipt(text, path);
}

}  // namespace zelvora::install
