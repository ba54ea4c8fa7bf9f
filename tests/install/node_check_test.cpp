// -verify's check: a receipt taken on a small host tree, one drift made by
// hand, and the exact findings.
#include "install/node_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/credentials.h"
#include "install/db_engine.h"
#include "install/host_tree.h"
#include "install/receipt.h"
#include "support/mariadb_server.h"
#include "support/scripted_host.h"

namespace zelvora::install {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The same number stands in the passwd and group texts that Build writes, which is how files given
// to it are reported as owned by zelvora.
constexpr uid_t kPanelUid = 990;
constexpr std::string_view kSecret = "auth_key=correct-horse-battery\n";

// Three forms of entry: a plain name, a name with its architecture, and a pattern. The pattern
// gives no item in the receipt.
constexpr std::string_view kPackages[] = {"libvirt", "glibc.i686", "libguestfs-*"};
constexpr std::string_view kServices[] = {"crond"};
constexpr std::string_view kParameters[] = {"net.ipv4.ip_forward"};
// The content kind decides what is kept of a file. A kPanels file has no sha256 fact, so the panel
// may rewrite it without drift, though its owner is still compared. A changed kSecret file is
// reported, but its text appears neither in the receipt nor in a finding.
constexpr SetUpFile kFiles[] = {
    {"/etc/my.cnf"},
    {"/etc/dhcpd.conf", FileContent::kPanels},
    {"/etc/dhcp/dhcpd.conf"},
    {"/etc/selinux/config"},
    {"/usr/local/zelvora/data/zelvora.conf", FileContent::kSecret},
};
// A tree stands for the directory itself and each entry below it, so this one row gives four
// items.
constexpr std::string_view kTrees[] = {"/usr/local/zelvora/core/"};
// The order of the receipt's items follows the kind of thing, not the order of the fields here:
// the SELinux mode comes before the packages, and the files before the trees. The tests index into
// the items by that order.
constexpr SequenceStep kSteps[] = {
    {.name = "AddLinuxUser", .sets_up = {.panel_account = true}},
    {.name = "ConfigureNetworking",
     .sets_up = {.packages = kPackages,
                 .services = kServices,
                 .files = kFiles,
                 .trees = kTrees,
                 .kernel_parameters = kParameters,
                 .selinux_config = true}},
};

// A small node: its tree, its query programs, and its receipt taken as laid.
class Node {
 public:
  // The work is in a separate function because ASSERT macros return from the function they stand
  // in, which a constructor does not allow.
  Node() { Build(); }

  // The state is made anew over the same tree and host, so changes made since construction are
  // seen, while the receipt stays as it was taken.
  NodeCheck Check() {
    NodeState state = tree.State(host);
    return CheckNode(receipt, state);
  }

  testing::HostTree tree;
  testing::ScriptedHost host;
  Receipt receipt;

 private:
  void Build() {
    // Owners are named from this file in the tree, not from the accounts of the machine running
    // the test. Once the zelvora line is gone, its files show 990.
    tree.Write("/etc/passwd",
               "root:x:0:0:root:/root:/bin/bash\n"
               "zelvora:x:990:990::/usr/local/zelvora:/sbin/nologin\n");
    tree.Write("/etc/group", "root:x:0:\nzelvora:x:990:\n");
    Lay("/etc/my.cnf", "[mysqld]\n", 0644);
    Lay("/etc/dhcpd.conf", "subnet 0.0.0.0 netmask 0.0.0.0 {}\n", 0666, kPanelUid);
    // Creating the link does not make its parent directory, so this comes first.
    tree.Dir("/etc/dhcp");
    // The target is the host's absolute path, without the tree's root. Following the link would
    // lead out of the tree, and the receipt records the link's own type and target instead.
    std::filesystem::create_symlink("/etc/dhcpd.conf", tree.Path("/etc/dhcp/dhcpd.conf"));
    Lay("/etc/selinux/config", "SELINUXTYPE=targeted\nSELINUX=disabled\n", 0644);
    Lay("/usr/local/zelvora/data/zelvora.conf", kSecret, 0640);
    Lay("/usr/local/zelvora/core/zelvorac-nvirt", "ELF program", 06755);
    Lay("/usr/local/zelvora/core/lib/libnvirt.so", "ELF library", 0755, kPanelUid);
    // glibc is installed for two architectures, so "glibc.i686" has to pick its row by
    // architecture as well as by name; the receipt then holds 2.28-236.el8.i686.
    host.packages = {{"libvirt", "8.0.0", "10.el8", "x86_64"},
                     {"glibc", "2.28", "236.el8", "i686"},
                     {"glibc", "2.28", "236.el8", "x86_64"}};
    host.services["crond"] = {.enabled = true, .active = true};
    host.sysctl["net.ipv4.ip_forward"] = "1";
    NodeState state = tree.State(host);
    auto taken = TakeReceipt(kSteps, state, "InstallOnAlmaLinux8KVM", "1.2.3");
    ASSERT_TRUE(taken) << taken.error().message();
    receipt = std::move(*taken);
    // Taking the receipt ran queries of its own. They are dropped so that a test sees only the
    // programs its check ran.
    host.lines.clear();
  }

  // Lays one file with an exact owner and mode; `owner` serves as both user and group number.
  // Giving files to other accounts takes root's privilege, so without it the assertions here fail.
  void Lay(std::string_view absolute, std::string_view content, mode_t mode, uid_t owner = 0) {
    const std::string path = tree.Write(absolute, content);
    // The owner is set before the mode because Linux clears the set-user-ID and set-group-ID bits
    // of an executable when its owner changes; the other way round, 06755 would end up as 0755.
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
};

// The count is 15: the account, the SELinux mode, two packages, a service, a kernel parameter,
// five listed files and four tree entries. /etc/selinux/config is there twice, once for its mode
// setting and once as a file, so one edit of it can give two findings.
TEST(NodeCheck, TheReceiptHoldsEveryThingTheRowsNameOnce) {
  const Node node;
  const Receipt& receipt_ = node.receipt;
  std::vector<std::string> whats;
  for (const ReceiptItem& item : receipt_.items) whats.push_back(item.What());
  // The package pattern names no package; the tree's entries come sorted after it.
  EXPECT_THAT(whats, ElementsAreArray({
                         "account zelvora",
                         "SELinux mode /etc/selinux/config",
                         "package libvirt",
                         "package glibc.i686",
                         "service crond",
                         "kernel parameter net.ipv4.ip_forward",
                         "file /etc/my.cnf",
                         "file /etc/dhcpd.conf",
                         "file /etc/dhcp/dhcpd.conf",
                         "file /etc/selinux/config",
                         "file /usr/local/zelvora/data/zelvora.conf",
                         "file /usr/local/zelvora/core/",
                         "file /usr/local/zelvora/core/lib",
                         "file /usr/local/zelvora/core/lib/libnvirt.so",
                         "file /usr/local/zelvora/core/zelvorac-nvirt",
                     }));
  // The last item is the set-user-ID program because "zelvorac-nvirt" sorts after "lib" and what
  // lies below it.
  const ReceiptItem& program = receipt_.items.back();
  EXPECT_EQ(program.facts.at("mode"), "6755");
  EXPECT_EQ(program.facts.at("owner"), "root");
  EXPECT_EQ(receipt_.items[3].facts.at("version"), "2.28-236.el8.i686");
  EXPECT_FALSE(receipt_.items[7].facts.contains("sha256"));  // the panel's own file
  // The whole map is compared, so a link must carry no mode, owner or digest beside these two
  // facts.
  EXPECT_EQ(receipt_.items[8].facts,
            (Facts{{"type", "symbolic link"}, {"target", "/etc/dhcpd.conf"}}));
  EXPECT_THAT(ReceiptText(receipt_), ::testing::Not(::testing::HasSubstr("correct-horse")));
}

TEST(NodeCheck, AnUntouchedNodeMatchesAndOnlyQueriesRan) {
  Node node;
  const NodeCheck check = node.Check();
  EXPECT_THAT(check.findings, IsEmpty());
  EXPECT_FALSE(check.Drifted());
  EXPECT_EQ(
      check.Summary(),
      "Checked 15 items of profile InstallOnAlmaLinux8KVM: 0 changed, 0 missing, 0 unchecked");
  // A check must not alter the host it looks at, so each program it runs has to be one of these
  // three kinds of query.
  for (const std::string& line : node.host.lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.starts_with("rpm -qa ") || line.starts_with("systemctl is-") ||
                line.starts_with("sysctl -n "));
  }
}

struct Drift {
  const char* name;
  // A plain function pointer is enough, since the lambdas in the table capture nothing; their auto
  // parameters are deduced from this signature.
  void (*make)(testing::HostTree& tree, testing::ScriptedHost& host);
  std::vector<std::string> lines;
  // False in two rows: the panel rewriting its own file, which gives no line, and a service that
  // could not be asked, which gives an UNCHECKED line.
  bool drifted = true;
};

// Replaces a file's content while keeping its owner and mode, so a row that edits content is not
// also reported for the other two.
void Rewrite(const testing::HostTree& tree, std::string_view absolute, std::string_view content) {
  const std::string path = tree.Path(absolute);
  // Owner and mode are read before the write and put back after it, the mode last as in Lay. The
  // mask 07777 takes off the file type bits that stat reports with the mode.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  tree.Write(absolute, content);
  ASSERT_EQ(::chown(path.c_str(), st.st_uid, st.st_gid), 0);
  ASSERT_EQ(::chmod(path.c_str(), st.st_mode & 07777), 0);
}

// Items are reported in the receipt's order and, within an item, facts by name: group before
// owner, active before enabled. Where the account is removed, only passwd is rewritten and the
// group file stays, so the files change their owner to 990 but keep the group name.
const Drift kDrifts[] = {
    {"configuration file edited",
     [](auto& tree, auto&) { Rewrite(tree, "/etc/my.cnf", "[mysqld]\nskip-grant-tables\n"); },
     {"CHANGED file /etc/my.cnf: content differs"}},
    {"mode changed",
     [](auto& tree, auto&) { ::chmod(tree.Path("/etc/my.cnf").c_str(), 0600); },
     {"CHANGED file /etc/my.cnf: mode expected 0644, found 0600"}},
    {"owner changed",
     [](auto& tree, auto&) { (void)::chown(tree.Path("/etc/dhcpd.conf").c_str(), 0, 0); },
     {"CHANGED file /etc/dhcpd.conf: group expected zelvora, found root",
      "CHANGED file /etc/dhcpd.conf: owner expected zelvora, found root"}},
    {"the panel's own file rewritten by the panel",
     [](auto& tree, auto&) { Rewrite(tree, "/etc/dhcpd.conf", "host vm1 {}\n"); },
     {},
     false},
    {"file removed",
     [](auto& tree, auto&) { std::filesystem::remove(tree.Path("/etc/my.cnf")); },
     {"MISSING file /etc/my.cnf"}},
    {"file replaced by a directory",
     [](auto& tree, auto&) {
       // The path must be free before a directory can take it. The finding is the type alone: the
       // directory's mode and missing content get no lines of their own.
       std::filesystem::remove(tree.Path("/etc/my.cnf"));
       tree.Dir("/etc/my.cnf");
     },
     {"CHANGED file /etc/my.cnf: type expected regular file, found directory"}},
    {"link pointed elsewhere",
     [](auto& tree, auto&) {
       // A link cannot be pointed elsewhere in place, so it is removed and made again. It is still
       // a symbolic link, so only the target differs.
       std::filesystem::remove(tree.Path("/etc/dhcp/dhcpd.conf"));
       std::filesystem::create_symlink("/tmp/dhcpd.conf", tree.Path("/etc/dhcp/dhcpd.conf"));
     },
     {"CHANGED file /etc/dhcp/dhcpd.conf: target expected /etc/dhcpd.conf, found /tmp/dhcpd.conf"}},
    {"package removed",
     [](auto&, auto& host) { host.packages.erase(host.packages.begin()); },
     {"MISSING package libvirt"}},
    {"package updated",
     [](auto&, auto& host) { host.packages[0].release = "22.el8"; },
     {"CHANGED package libvirt: version expected 8.0.0-10.el8.x86_64, found 8.0.0-22.el8.x86_64"}},
    {"service disabled and stopped",
     [](auto&, auto& host) { host.services["crond"] = {}; },
     {"CHANGED service crond: active expected yes, found no",
      "CHANGED service crond: enabled expected yes, found no"}},
    {"kernel parameter changed",
     [](auto&, auto& host) { host.sysctl["net.ipv4.ip_forward"] = "0"; },
     {"CHANGED kernel parameter net.ipv4.ip_forward: value expected 1, found 0"}},
    {"SELinux back to enforcing in its configuration",
     [](auto& tree, auto&) {
       // One edit, two findings: the setting is read from the file as a mode, and the file's
       // content is compared as well.
       Rewrite(tree, "/etc/selinux/config", "SELINUXTYPE=targeted\nSELINUX=enforcing\n");
     },
     {"CHANGED SELinux mode /etc/selinux/config: mode expected disabled, found enforcing",
      "CHANGED file /etc/selinux/config: content differs"}},
    {"set-user-ID program's mode changed",
     [](auto& tree, auto&) {
       ::chmod(tree.Path("/usr/local/zelvora/core/zelvorac-nvirt").c_str(), 0755);
     },
     {"CHANGED file /usr/local/zelvora/core/zelvorac-nvirt: mode expected 6755, found 0755"}},
    {"library of the panel's archives replaced",
     [](auto& tree, auto&) {
       Rewrite(tree, "/usr/local/zelvora/core/lib/libnvirt.so", "ELF other");
     },
     {"CHANGED file /usr/local/zelvora/core/lib/libnvirt.so: content differs"}},
    {"secret file changed",
     [](auto& tree, auto&) {
       Rewrite(tree, "/usr/local/zelvora/data/zelvora.conf", "auth_key=guessed\n");
     },
     {"CHANGED file /usr/local/zelvora/data/zelvora.conf: content differs"}},
    {"panel's account removed: its files show its number",
     [](auto& tree, auto&) { tree.Write("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n"); },
     {"MISSING account zelvora", "CHANGED file /etc/dhcpd.conf: owner expected zelvora, found 990",
      "CHANGED file /usr/local/zelvora/core/lib/libnvirt.so: owner expected zelvora, found 990"}},
    {"panel's account given a shell",
     [](auto& tree, auto&) {
       // Only the shell differs. The number stays 990, so the files owned by the account still
       // resolve to its name and add no findings.
       tree.Write("/etc/passwd",
                  "root:x:0:0:root:/root:/bin/bash\n"
                  "zelvora:x:990:990::/usr/local/zelvora:/bin/bash\n");
     },
     {"CHANGED account zelvora: shell expected /sbin/nologin, found /bin/bash"}},
    {"service manager that cannot run: unchecked, no drift",
     [](auto&, auto& host) { host.systemctl_broken = true; },
     {"UNCHECKED service crond: fork/exec systemctl: no such file or directory"},
     false},
};

TEST(NodeCheck, EachDriftIsReportedExactly) {
  for (const Drift& drift : kDrifts) {
    SCOPED_TRACE(drift.name);
    // A new node for each row keeps one drift from showing up in the findings of the next.
    Node node;
    drift.make(node.tree, node.host);
    const NodeCheck check = node.Check();
    std::vector<std::string> lines;
    for (const Finding& finding : check.findings) lines.push_back(finding.Line());
    EXPECT_THAT(lines, ElementsAreArray(drift.lines));
    EXPECT_EQ(check.Drifted(), drift.drifted);
    // "guessed" is the new text of the secret file, so no finding may quote what it found there.
    for (const std::string& line : lines) EXPECT_EQ(line.find("guessed"), std::string::npos);
  }
}

TEST(NodeCheck, SummaryCountsItemsNotFacts) {
  Node node;
  // Stopping and disabling the service gives two findings, for active and for enabled, yet the
  // summary counts one changed item; the removed file is the one missing.
  node.host.services["crond"] = {};
  std::filesystem::remove(node.tree.Path("/etc/my.cnf"));
  const NodeCheck check = node.Check();
  EXPECT_EQ(
      check.Summary(),
      "Checked 15 items of profile InstallOnAlmaLinux8KVM: 1 changed, 1 missing, 0 unchecked");
}

}  // namespace
}  // namespace zelvora::install

namespace zelvora::install {
namespace {

// A management node's database, on a real server: the options in effect and
// the panel's login with its credentials file.
constexpr SequenceStep kDatabaseSteps[] = {
    {.name = "DbConfigure",
     .sets_up = {.database_options = kDatabaseOptions, .database_login = true}},
};

// A management node's tree with the panel's credentials file as the
// installation writes it, and its database server at `socket` (empty: a socket
// nothing listens on).
struct PanelDatabaseNode {
  // `state` is built from `tree` and `host`, so both must stay declared above it.
  explicit PanelDatabaseNode(std::string socket = "") : state(tree.State(host)) {
    // Database, account and password must match the ones the tests create with SQL, since the
    // check logs in with what this file says. The last field is filler of the length
    // db::kEncLength.
    tree.Write(db::kCredentialsFile, db::CredentialsLine("zpaneldb0000001", "zpanelacct00001",
                                                         "pw1234567890123456789012345678",
                                                         std::string(db::kEncLength, 'k')) +
                                         "\n");
    state.database.socket =
        socket.empty() ? state.Path("/var/lib/mysql/no-server.sock") : std::move(socket);
  }
  testing::HostTree tree;
  testing::ScriptedHost host;
  NodeState state;
};

TEST(NodeCheckDatabase, OptionsAndThePanelsLoginAreCheckedAsTheAccountSeesThem) {
  testing::MariadbServer server;
  if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
  // An empty result means the statements ran without output or error. local_infile is set to 0
  // here so that the receipt's value is known and can be changed later.
  ASSERT_EQ(server.Sql("CREATE DATABASE zpaneldb0000001; CREATE USER 'zpanelacct00001'@'localhost' "
                       "IDENTIFIED BY 'pw1234567890123456789012345678'; GRANT ALL ON "
                       "zpaneldb0000001.* TO 'zpanelacct00001'@'localhost'; "
                       "SET GLOBAL local_infile = 0;"),
            "");
  PanelDatabaseNode node(server.socket());
  NodeState& state = node.state;
  auto receipt = TakeReceipt(kDatabaseSteps, state, "almalinux-8-mn", "1");
  ASSERT_TRUE(receipt) << receipt.error().message();
  // Three options and then the login: index 0 is sql_mode, 1 is local_infile and 3 is the login.
  ASSERT_EQ(receipt->items.size(), 4u);
  EXPECT_EQ(receipt->items[1].facts, (Facts{{"value", "0"}}));
  EXPECT_EQ(
      receipt->items[3].facts,
      (Facts{{"account", "zpanelacct00001"}, {"database", "zpaneldb0000001"}, {"login", "yes"}}));
  EXPECT_THAT(ReceiptText(*receipt),
              ::testing::Not(::testing::HasSubstr("pw1234567890123456789012345678")));
  EXPECT_THAT(CheckNode(*receipt, state).findings, IsEmpty());

  // Both changes are made at once, but the options are read through the account just dropped. The
  // new local_infile value stays out of sight until the account is back.
  ASSERT_EQ(server.Sql("SET GLOBAL local_infile = 1; DROP USER 'zpanelacct00001'@'localhost';"),
            "");
  std::vector<std::string> lines;
  for (const Finding& finding : CheckNode(*receipt, state).findings) {
    lines.push_back(finding.Line());
  }
  // Without the account, the options cannot be asked for.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("UNCHECKED database option sql_mode: "));
  EXPECT_EQ(lines[3],
            "CHANGED database login /usr/local/zelvora/includes/zelvora.conf: login expected yes, "
            "found no");

  // With the same name and password the login works again, so its finding and the unchecked
  // options go, and the option changed earlier is the one drift left.
  ASSERT_EQ(server.Sql("CREATE USER 'zpanelacct00001'@'localhost' IDENTIFIED BY "
                       "'pw1234567890123456789012345678'; "
                       "GRANT ALL ON zpaneldb0000001.* TO 'zpanelacct00001'@'localhost';"),
            "");
  lines.clear();
  for (const Finding& finding : CheckNode(*receipt, state).findings) {
    lines.push_back(finding.Line());
  }
  EXPECT_THAT(lines, ElementsAreArray({"CHANGED database option local_infile: value expected 0, "
                                       "found 1"}));
}

// The accounts nobody is to log in as, read as the panel's account, which the
// installation grants every privilege: none anonymous at completion, root's
// as the server has them. An anonymous account added later, or root opened
// to other hosts, is drift; only queries ran, so nothing else moved.
constexpr SequenceStep kAccountSteps[] = {
    {.name = "DbConfigure", .sets_up = {.database_accounts = true}},
};

// Each call runs a new check, so the lines show the server as it is at that moment.
std::vector<std::string> FindingLines(const Receipt& receipt, NodeState& state) {
  std::vector<std::string> lines;
  for (const Finding& finding : CheckNode(receipt, state).findings) {
    lines.push_back(finding.Line());
  }
  return lines;
}

TEST(NodeCheckDatabase, AnonymousAndRemoteRootAccountsAreCheckedAsTheServerHasThem) {
  testing::MariadbServer server;
  if (!server.unavailable().empty()) GTEST_SKIP() << server.unavailable();
  // A fresh server's anonymous accounts go, as the installation drops them,
  // and root's for other hosts than this one, so only the test's own remain.
  const std::string fresh = server.Sql(
      "SELECT CONCAT('''''@''', Host, '''') FROM mysql.user WHERE User = '' UNION "
      "SELECT CONCAT('''root''@''', Host, '''') FROM mysql.user WHERE User = 'root' "
      "AND Host NOT IN ('localhost', '127.0.0.1', '::1')");
  // The query gives one quoted account on each line, such as ''@'localhost', ready to be put after
  // DROP USER. Without any such account the result is empty and the loop does not run.
  std::size_t at = 0;
  while (at < fresh.size()) {
    const std::size_t end = fresh.find('\n', at);
    // A rest without a line end is not a row of the query, so the whole text is shown instead of
    // being used in a statement.
    ASSERT_NE(end, std::string::npos) << fresh;
    ASSERT_EQ(server.Sql("DROP USER " + fresh.substr(at, end - at)), "");
    at = end + 1;
  }
  // This remote root exists before the receipt is taken, so it becomes the expected value and is
  // not drift. The panel's account gets its rights on *.* because it has to read the server's own
  // account table.
  ASSERT_EQ(
      server.Sql("CREATE DATABASE zpaneldb0000001; CREATE USER 'root'@'10.0.0.%' IDENTIFIED BY "
                 "'Remote-root-0'; "
                 "CREATE USER 'zpanelacct00001'@'localhost' "
                 "IDENTIFIED BY 'pw1234567890123456789012345678'; GRANT ALL PRIVILEGES ON "
                 "*.* TO 'zpanelacct00001'@'localhost' WITH GRANT OPTION;"),
      "");
  PanelDatabaseNode node(server.socket());
  NodeState& state = node.state;
  auto receipt = TakeReceipt(kAccountSteps, state, "almalinux-8-mn", "1");
  ASSERT_TRUE(receipt) << receipt.error().message();
  ASSERT_EQ(receipt->items.size(), 2u);
  EXPECT_EQ(receipt->items[0].What(), "database accounts anonymous");
  EXPECT_EQ(receipt->items[0].facts, (Facts{{"accounts", "none"}}));
  EXPECT_EQ(receipt->items[1].What(), "database accounts remote root");
  EXPECT_EQ(receipt->items[1].facts, (Facts{{"accounts", "'root'@'10.0.0.%'"}}));
  // The receipt must survive being written and parsed, including the quotes and the percent sign
  // in the account names.
  auto read = ParseReceipt(ReceiptText(*receipt), "receipt.json");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, *receipt);
  EXPECT_THAT(FindingLines(*receipt, state), IsEmpty());
  EXPECT_THAT(node.host.lines, IsEmpty()) << "the server is asked, no host program";

  // Each kind of account is a single fact holding the full sorted list, so two new anonymous
  // accounts give one line, and the root that was expected is listed again beside the new one.
  ASSERT_EQ(server.Sql("CREATE USER ''@'localhost'; CREATE USER ''@'%'; "
                       "CREATE USER 'root'@'%' IDENTIFIED BY 'Remote-root-1';"),
            "");
  const NodeCheck drifted = CheckNode(*receipt, state);
  EXPECT_TRUE(drifted.Drifted());
  EXPECT_THAT(FindingLines(*receipt, state),
              ElementsAreArray({"CHANGED database accounts anonymous: accounts expected none, "
                                "found ''@'%', ''@'localhost'",
                                "CHANGED database accounts remote root: accounts expected "
                                "'root'@'10.0.0.%', found 'root'@'%', 'root'@'10.0.0.%'"}));

  // An account that may use only its own database cannot read the server's
  // accounts: they stay unchecked, with the server's words.
  ASSERT_EQ(server.Sql("DROP USER ''@'localhost'; DROP USER ''@'%'; DROP USER 'root'@'%'; "
                       "REVOKE ALL PRIVILEGES, GRANT OPTION FROM 'zpanelacct00001'@'localhost'; "
                       "GRANT ALL ON zpaneldb0000001.* TO 'zpanelacct00001'@'localhost';"),
            "");
  const std::vector<std::string> lines = FindingLines(*receipt, state);
  // Both items stay in the report when they cannot be read; neither is taken for "none".
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::MatchesRegex(
                            "UNCHECKED database accounts anonymous: .*Error 1142 .*mysql.*"));
  EXPECT_FALSE(CheckNode(*receipt, state).Drifted());
}

// A resumed installation after a restart may complete while the server is not
// running: the receipt is kept with its database items unread, which -verify
// lists as unchecked, no drift.
TEST(NodeCheckDatabase, AServerThatDoesNotAnswerAtCompletionLeavesItsItemsUnchecked) {
  // Built without a socket, so its state points at a path in the tree where no server listens.
  PanelDatabaseNode node;
  NodeState& state = node.state;
  // An unreachable server does not make this fail: the four items are still listed, each with the
  // reason it was not read.
  auto receipt = TakeReceipt(kDatabaseSteps, state, "almalinux-8-mn", "1");
  ASSERT_TRUE(receipt) << receipt.error().message();
  ASSERT_EQ(receipt->items.size(), 4u);
  auto read = ParseReceipt(ReceiptText(*receipt), "receipt.json");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, *receipt);
  std::vector<std::string> lines;
  // The check works on the parsed copy, so the mark that an item was not read, and the reason,
  // must have come through the text.
  for (const Finding& finding : CheckNode(*read, state).findings) lines.push_back(finding.Line());
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) {
    EXPECT_THAT(line, ::testing::MatchesRegex(
                          "UNCHECKED database (option [a-z_]+|login [^ ]+): not read when the "
                          "installation completed: .+"));
  }
  // With nothing recorded there is nothing to compare against, so these items alone must not count
  // as drift.
  EXPECT_FALSE(CheckNode(*read, state).Drifted());
}

}  // namespace
}  // namespace zelvora::install
