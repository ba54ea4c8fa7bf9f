#include "support/node_snapshot.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "e2e_test.h"
#include "support/node_steps.h"
#include "support/panel_db.h"

namespace zelvora::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kAuthPath = "/usr/local/zelvora/data/zelvora.conf";
constexpr std::string_view kCredentialsPath = "/usr/local/zelvora/includes/zelvora.conf";
constexpr std::string_view kJournalPath = "/var/lib/zelvora-installer/journal";
constexpr std::string_view kReportPath = "/var/lib/zelvora-installer/report";
// Holds the digests of the secrets, new on every installation.
constexpr std::string_view kReceiptPath = "/var/lib/zelvora-installer/receipt.json";
constexpr std::string_view kStubStates[] = {"services.json", "nft.json", "sysctl.json", "selinux",
                                            "rpmdb.json"};

// How a path of the upper layer enters the snapshot.
enum class Seen {
  kWhole,            // type, mode, owner and content
  kContentMasked,    // all but the content, which differs between any two runs
  kSecret,           // all but the content, of which only its form is checked
  kChildrenLeftOut,  // the directory, without what is in it
  kChildrenOnly,     // what is in the directory, without the directory
  kLeftOut,
};

Seen HowSeen(const std::string& path) {
  if (path == "/var/log/zelvora/installer.log" || path == "/run/zelvora-installer.lock" ||
      path.starts_with("/var/lib/mysql.before-zelvora-")) {
    return Seen::kLeftOut;
  }
  // The report's content is compared as the report (ReportLines).
  if (path == kJournalPath || path == kReportPath || path == kReceiptPath) {
    return Seen::kContentMasked;
  }
  // The first case that ever starts the server prepares the simulated host's
  // template data directory (cached for all later ones), which gives the
  // server's PAM helper to the host's mysql account.
  if (path == "/usr/lib/mysql") return Seen::kLeftOut;
  if (path == "/usr/lib") return Seen::kChildrenOnly;
  if (path == kAuthPath || path == kCredentialsPath) return Seen::kSecret;
  // The database is compared through its server; its files carry times and ids.
  if (path == "/var/lib/mysql") return Seen::kChildrenLeftOut;
  if (path.starts_with("/var/log/mariadb/") || path.starts_with("/run/mariadb/")) {
    return Seen::kContentMasked;
  }
  // Each case's servers publish release archives of their own making (times in
  // them); what they unpack to is compared whole.
  if (path.starts_with("/usr/local/zelvora/tmp/") && path.ends_with(".tar.gz")) {
    return Seen::kContentMasked;
  }
  return Seen::kWhole;
}

std::string Sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// The form of a secret file: a compute node's "<50 characters>:<50 characters>"
// line, or the database credentials line.
std::string SecretForm(const std::string& path, const std::string& content) {
  if (path == kCredentialsPath) {
    return ParseCredentials(content) ? "<credentials line>" : "<malformed credentials>";
  }
  const bool pair = content.size() == 102 && content[50] == ':' && content.back() == '\n';
  return pair ? "<identifier and key>" : "<malformed authentication data>";
}

std::string DescribeEntry(const std::string& host_path, const std::string& machine_path, Seen seen,
                          bool with_time) {
  struct stat st {};
  if (::lstat(machine_path.c_str(), &st) != 0) return "<gone>";
  std::string facts = fmt::format("{:o} {}:{}", st.st_mode, st.st_uid, st.st_gid);
  if (with_time) facts += fmt::format(" {}.{}", st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (S_ISCHR(st.st_mode) && st.st_rdev == ::makedev(0, 0)) return "whiteout";
  if (S_ISLNK(st.st_mode)) return facts + " -> " + fs::read_symlink(machine_path).string();
  if (!S_ISREG(st.st_mode)) return facts;
  const std::string content = testing::ReadFile(machine_path);
  switch (seen) {
    case Seen::kContentMasked:
      return facts + " <content masked>";
    case Seen::kSecret:
      return facts + " " + SecretForm(host_path, content);
    default:
      return facts + " " + Sha256(content);
  }
}

// "changed <path> <facts>" for each path of the upper layer, in path order.
std::string UpperLayerLines(const SimHost& host, bool masked) {
  std::map<std::string, std::string> entries;
  const std::string upper = host.Changed("/");
  if (!fs::exists(upper)) return "";
  for (auto it = fs::recursive_directory_iterator(upper); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string path = "/" + it->path().string().substr(upper.size());
    Seen seen = HowSeen(path);
    if (host.package_manager() == PackageManager::kReal && IsPackageManagerData(path.substr(1))) {
      seen = Seen::kLeftOut;
    }
    if (!masked) {
      // Every run that gets past its command line writes these two, and so
      // makes their directories.
      const bool own =
          path == "/var/log/zelvora/installer.log" || path == "/run/zelvora-installer.lock";
      const bool theirs =
          path == "/var" || path == "/var/log" || path == "/var/log/zelvora" || path == "/run";
      seen = own ? Seen::kLeftOut : theirs ? Seen::kChildrenOnly : Seen::kWhole;
    }
    if (seen == Seen::kLeftOut) {
      it.disable_recursion_pending();
      continue;
    }
    if (seen == Seen::kChildrenLeftOut) it.disable_recursion_pending();
    if (seen == Seen::kChildrenOnly) continue;
    entries[path] = DescribeEntry(path, it->path().string(), seen, !masked);
  }
  std::string lines;
  for (const auto& [path, facts] : entries) lines += "changed " + path + " " + facts + "\n";
  return lines;
}

}  // namespace

bool IsPackageManagerData(std::string_view path) {
  for (std::string_view own : {"var/cache/dnf", "var/log/dnf", "var/log/hawkey.log", "var/lib/dnf",
                               "var/lib/rpm", "var/tmp"}) {
    if (path == own || path.starts_with(std::string(own) + "/") ||
        path.starts_with(std::string(own) + ".")) {
      return true;
    }
  }
  return false;
}

std::string InstalledPackages(SimHost& host) {
  const RunResult listed = host.Run(
      {"/bin/sh", "-c", "rpm -qa --qf '%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}\\n' | LC_ALL=C sort"});
  return listed.status == 0 ? listed.out : "<rpm failed: " + listed.err + ">";
}

namespace {

// The stubs' state in one form whatever order the stubs wrote it in.
std::string StubStateLines(const SimHost& host) {
  std::string lines;
  for (std::string_view name : kStubStates) {
    std::string text = host.ReadStubState(name);
    if (name.ends_with(".json") && text != "<unreadable>") {
      Json value = Json::parse(text, nullptr, false);
      if (value.is_array()) {
        std::sort(value.begin(), value.end(),
                  [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
      }
      text = value.dump();
    }
    if (text.ends_with('\n')) text.pop_back();
    lines += "state " + std::string(name) + " " + text + "\n";
  }
  return lines;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The panel's database as its server shows it to root: the databases, the
// accounts, the panel's tables and first rows; its generated names masked.
std::string DatabaseLines(SimHost& host) {
  const std::optional<Credentials> creds = ParseCredentials(host.ReadChanged(kCredentialsPath));
  if (!creds) return "database <no credentials>\n";
  const std::string& db = creds->db;
  const RunResult queried = host.Run({
      ZELVORA_DB_STEPS_BINARY,
      "start",
      SqlStep("0", "root", creds->password, "SHOW DATABASES"),
      SqlStep("0", "root", creds->password,
              "SELECT CONCAT(User, '@', Host) FROM mysql.user ORDER BY 1"),
      SqlStep("0", "root", creds->password, fmt::format(kSchemaColumnsQuery, db)),
      SqlStep("0", "root", creds->password,
              fmt::format("SELECT * FROM `{0}`.administrators; SELECT * FROM `{0}`.configuration; "
                          "SELECT * FROM `{0}`.nodes",
                          db)),
  });
  std::string lines = fmt::format("database queried: status {}\n", queried.status);
  for (const SqlOutcome& block : SqlBlocks(queried.out)) {
    // The generated names, masked, sort anywhere among the others.
    std::string out = block.out;
    ReplaceAll(out, db, "<database>");
    ReplaceAll(out, creds->user, "<account>");
    std::vector<std::string> rows = Lines(out);
    std::sort(rows.begin(), rows.end());
    lines += fmt::format("database exit {}\n", block.exit);
    for (const std::string& row : rows) lines += row + "\n";
  }
  return lines;
}

// The completion report at the end of what the run printed, with a compute
// node's identifier and key masked.
std::string ReportLines(const SimHost& host, std::string_view completing_out) {
  const std::string printed = Printed(completing_out);
  const std::size_t at = printed.rfind("Installation has been completed");
  if (at == std::string::npos) return "report <none>\n";
  std::string report = printed.substr(printed.rfind('\n', at));
  const std::string auth = host.ReadChanged(kAuthPath);
  if (auth.size() == 102) {
    ReplaceAll(report, auth.substr(0, 50), "<identifier>");
    ReplaceAll(report, auth.substr(51, 50), "<key>");
  }
  return "report\n" + report + "report end\n";
}

// Size and modification time of each thing a reference snapshot depends on.
std::string BuildKey() {
  std::vector<std::string> paths = {ZELVORA_INSTALLER_BINARY, ZELVORA_SIMHOST_BINARY,
                                    ZELVORA_DB_STEPS_BINARY, ZELVORA_E2E_STUB_CLIENT,
                                    "/proc/self/exe"};
  for (const auto& entry :
       fs::directory_iterator(fs::path(ZELVORA_E2E_STUB_SOURCE).parent_path())) {
    paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::string facts;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    facts += fmt::format("{} {} {}.{}\n", path, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  return Sha256(facts).substr(0, 16);
}

std::string MakeReference(const install::Sequence& sequence) {
  SimHost host;
  host.SetOs(HostOsOf(sequence));
  host.ServePanelRelease();
  const RunResult run =
      host.RunInstaller({"--install-by-profile", std::string(ProfileOf(sequence))});
  if (run.status != 0) {
    ADD_FAILURE() << "the uninterrupted installation failed\n" << run.out << run.err;
    return "";
  }
  return NodeSnapshot(host, sequence, run.out);
}

}  // namespace

std::string NodeSnapshot(SimHost& host, const install::Sequence& sequence,
                         std::string_view completing_out) {
  std::string snapshot =
      UpperLayerLines(host, true) + StubStateLines(host) + ReportLines(host, completing_out);
  if (host.package_manager() == PackageManager::kReal) {
    snapshot += "packages\n" + InstalledPackages(host) + "packages end\n";
  }
  if (IsMnNode(sequence)) snapshot += DatabaseLines(host);
  return snapshot;
}

std::string HostState(const SimHost& host) {
  return UpperLayerLines(host, false) + StubStateLines(host);
}

std::string CachedForThisBuild(std::string_view name, const std::function<std::string()>& make) {
  static std::map<std::string, std::string, std::less<>> made;
  if (const auto found = made.find(name); found != made.end()) return found->second;

  const fs::path dir = fs::path(ZELVORA_SIMHOST_CACHE_DIR) / "resume-reference";
  fs::create_directories(dir);
  const std::string key(name);
  const fs::path path = dir / (key + "-" + BuildKey() + ".txt");
  // One process makes it while the others wait for it.
  const int lock = ::open((dir / (key + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + key);
  std::string value;
  if (fs::exists(path)) {
    value = testing::ReadFile(path.string());
  } else {
    value = make();
    if (!value.empty()) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(key + "-")) fs::remove(entry.path());
      }
      const fs::path tmp = path.string() + ".tmp";
      simhost::WriteWholeFile(tmp.string(), value);
      fs::rename(tmp, path);
    }
  }
  ::close(lock);
  made[key] = value;
  return value;
}

std::string ReferenceSnapshot(const install::Sequence& sequence) {
  return CachedForThisBuild(sequence.name, [&] { return MakeReference(sequence); });
}

}  // namespace zelvora::e2e
