// Complete KVM virtualization node installations with the real binary on fresh
// simulated hosts: every host program run in order with its exact arguments, the
// files the node needs, the log's progress, and the completion report; then a
// second run on the same host, and a run with the skip marker.
#include <gmock/gmock.h>

#include <filesystem>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/event_checks.h"
#include "support/node_snapshot.h"
#include "support/node_steps.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

// Holds one line with the node's id and key. Several checks below cut it at fixed positions.
constexpr std::string_view kAuthPath = "/usr/local/zelvora/data/zelvora.conf";

// One way to reach an installation: either arguments that name the profile, or an answer typed at
// the menu.
struct NodeCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores. One name is also compared in the test body to pick the case that runs -verify.
  std::string name;
  Os os;
  std::vector<std::string> args;
  std::string input;
  // The profile expected to be installed. It selects the expected calls and progress and is not
  // handed to the installer, which gets only args and input.
  std::string profile;
  // GoogleTest finds this by argument-dependent lookup and uses it in its messages; without it the
  // parameter would be shown as raw bytes.
  friend void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }
};

// KVM is entry 1 of the AlmaLinux menu and entry 2 of the CentOS Stream one. The last case names a
// CentOS 8 profile on an AlmaLinux host, so a profile given by name is followed even where the
// system differs.
const NodeCase kNodeCases[] = {
    {"AlmaLinux8ThroughTheMenu", Os::kAlmaLinux8, {}, "1\n", "almalinux-8-sn-kvm"},
    {"AlmaLinux8ByProfile",
     Os::kAlmaLinux8,
     {"--install-by-profile", "almalinux-8-sn-kvm"},
     "",
     "almalinux-8-sn-kvm"},
    {"CentOsStream8ThroughTheMenu", Os::kCentOsStream8, {}, "2\n", "centos-stream-8-sn-kvm"},
    {"CentOs8ByProfileOnAlmaLinux8",
     Os::kAlmaLinux8,
     {"--install-by-profile=centos-8-sn-kvm"},
     "",
     "centos-8-sn-kvm"},
};

// Everything a completed node must show, the same after every successful run.
void ExpectCompletedNode(SimHost& host, const RunResult& run) {
  // An ASSERT in a helper only returns from the helper. Callers that go on to use the node's files
  // must look at HasFatalFailure themselves.
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> stored = Lines(host.ReadChanged(kAuthPath));
  ASSERT_EQ(stored.size(), 1u);
  // 50 characters of id, one separator and 50 of key make 101. The size is checked first because
  // the cuts below rely on it: positions 0 to 49 are the id, 50 is skipped, and 51 to 100 are the
  // key.
  ASSERT_EQ(stored[0].size(), 101u);
  const std::string id = stored[0].substr(0, 50), key = stored[0].substr(51);
  EXPECT_TRUE(Printed(run.out).ends_with(KvmReport(id, key))) << Printed(run.out);
  EXPECT_THAT(host.InstallLog(), ::testing::Not(HasSubstr(key))) << "the key is never logged";
  EXPECT_THAT(LogLevels(host, "error"), IsEmpty());
  EXPECT_THAT(LogLevels(host, "fatal"), IsEmpty());

  // The ids are looked up on the host, since the account is created during the installation and
  // its numbers are not fixed here.
  const auto [uid, gid] = PanelIds(host);
  ASSERT_NE(uid, 0u) << "the panel's account exists";
  struct File {
    std::string path;
    std::string type;
    unsigned mode;
    // True when both owner and group are the panel's account. The authentication file fits neither
    // value and is handled in the group check below.
    bool panel_owned;
    std::string content;  // for a link: its target
  };
  // $releasever and $basearch stand in the file literally; dnf fills them in when it reads the
  // repository.
  const std::string libguestfs =
      "[libguestfs-brumo]\nname=Libguestfs-Brumo\nbaseurl=http://127.0.0.1:18083/centos/"
      "$releasever/$basearch\nenabled=1\ngpgcheck=1\ngpgkey=http://127.0.0.1:18083/"
      "RPM-GPG-KEY-libguestfs\n\n[libguestfs-brumo-noarch]\nname=Libguestfs-Brumo-noarch\n"
      "baseurl=http://127.0.0.1:18083/centos/$releasever/noarch\nenabled=1\ngpgcheck=1\n"
      "gpgkey=http://127.0.0.1:18083/RPM-GPG-KEY-libguestfs\n";
  // Contents are compared exactly: an empty string means an empty file for the two iptables files,
  // and the IP forwarding setting has no line feed at its end. For the directory, the archive and
  // the update program the content is not compared, so the empty string says nothing about them.
  const File files[] = {
      {"/usr/local/zelvora/data/.os_version", "file", 0644, false, "8\n"},
      {"/usr/local/zelvora/data/osversion.dat", "file", 0644, false, "8\n"},
      {"/usr/local/zelvora/tmp", "dir", 0755, false, ""},
      {std::string(kAuthPath), "file", 0640, false, stored[0] + "\n"},
      {"/etc/yum.repos.d/libguestfs-brumo.repo", "file", 0644, false, libguestfs},
      {"/etc/yum.repos.d/kadrimoor.repo", "file", 0644, false,
       PanelReleaseContent(kPanelReleaseFiles[0], true)},
      {"/etc/sysconfig/iptables", "file", 0644, false, ""},
      {"/etc/sysconfig/ip6tables", "file", 0644, false, ""},
      {"/etc/dhcpd.conf", "file", 0666, true,
       "subnet 0.0.0.0 netmask 0.0.0.0 {\n\tauthoritative;\n\tdefault-lease-time 21600000;\n"
       "\tmax-lease-time 432000000;\n}\nddns-update-style interim;\n"},
      {"/etc/dhcp/dhcpd.conf", "link", 0777, false, "/etc/dhcpd.conf"},
      {"/usr/bin/php", "link", 0777, false, "/usr/local/zlvstack/php7/bin/php"},
      {"/etc/sysctl.d/99-zelvo-ip-forward.conf", "file", 0644, false, "net.ipv4.ip_forward=1"},
      {"/usr/local/zelvora/tmp/zelvora-slave-install.tar.gz", "file", 0644, false, ""},
      {"/usr/local/zelvora/tmp/update/update", "file", 0755, false, ""},
      {"/usr/local/zelvora/tmp/update/updated.json", "file", 0644, false, "[\"\"]"},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.path);
    const Stat st = StatOf(host.Changed(f.path));
    EXPECT_EQ(st.type, f.type);
    // Linux reports mode 0777 for every symbolic link and ignores it, so a comparison would prove
    // nothing.
    if (f.type != "link") {
      EXPECT_EQ(st.mode, f.mode) << std::oct << st.mode;
    }
    EXPECT_EQ(st.uid, f.panel_owned ? uid : 0u);
    // The authentication file belongs to root but to the panel's group. With mode 0640 the panel's
    // account can read the key through the group and cannot write it, and other accounts get
    // nothing.
    EXPECT_EQ(st.gid, f.panel_owned ? gid : (f.path == kAuthPath ? gid : 0u));
    if (f.type == "link") {
      EXPECT_EQ(fs::read_symlink(host.Changed(f.path)).string(), f.content);
    } else if (f.type == "file" && !f.path.ends_with("/update") && !f.path.ends_with(".gz")) {
      // The archive and the update program are checked for type, mode and owner only. updated.json
      // lies in the same directory but does not end in "/update", so its content is compared.
      EXPECT_EQ(host.ReadChanged(f.path), f.content);
    }
  }
  // SELinux is edited through the host's link, which stays a link.
  const RunResult selinux = host.Run(
      {"/bin/sh", "-c", "readlink /etc/sysconfig/selinux; grep ^SELINUX= /etc/selinux/config"});
  // An edit that replaced the path instead of following it would leave a plain file there, and
  // readlink would print nothing. The grep shows that the change reached the link's target.
  EXPECT_EQ(selinux.out, "../selinux/config\nSELINUX=disabled\n");
  EXPECT_EQ(StatOf(host.Changed("/usr/local/zelvora/zelvora-tampered")).type, "none");
}

// -verify on the completed node: nothing found, nothing changed, only queries
// run; then drifts made by hand, each reported exactly, with status 1.
void ExpectVerified(SimHost& host, const install::Sequence& sequence, const RunResult& completed) {
  const std::string before = NodeSnapshot(host, sequence, completed.out);
  // The host's call list grows over all runs, so the calls of -verify are those from this index
  // on.
  const std::size_t calls_before = host.Calls().size();
  const RunResult clean = host.RunInstaller({"-verify"});
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_EQ(clean.err, "");
  // The number of items is left open, but the profile is written out, so this helper fits only a
  // node installed as almalinux-8-sn-kvm.
  EXPECT_THAT(Lines(clean.out), ::testing::ElementsAre(::testing::MatchesRegex(
                                    "Checked [0-9]+ items of profile almalinux-8-sn-kvm: 0 "
                                    "changed, 0 missing, 0 unchecked")));
  // Both snapshots are taken with the same installation output, so a difference can come only from
  // what -verify did to the host.
  EXPECT_EQ(NodeSnapshot(host, sequence, completed.out), before);
  const std::vector<std::string> calls = host.Calls();
  for (std::size_t i = calls_before; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i]);
    // These three prefixes only read state. A call that installs, starts or sets something would
    // fail here even if it left the snapshot as it was.
    EXPECT_TRUE(calls[i].starts_with("rpm -qa ") || calls[i].starts_with("systemctl is-") ||
                calls[i].starts_with("sysctl -n "));
  }

  // The commands are joined by &&, so the first one that fails stops the rest and shows in the
  // status. Otherwise a drift that was never made would look like one that -verify had missed.
  const RunResult drifted =
      host.Run({"/bin/sh", "-c",
                "sed -i s/^SELINUX=disabled/SELINUX=enforcing/ /etc/selinux/config && "
                "systemctl disable crond && dnf --assumeyes remove libvirt && "
                "echo '# local' >> /etc/yum.repos.d/libguestfs-brumo.repo && "
                "rm /etc/sysconfig/iptables && chown 1:1 /etc/sysconfig/ip6tables && "
                "ln -sfn /tmp/elsewhere /etc/dhcp/dhcpd.conf && sysctl -w net.ipv4.ip_forward=0 && "
                "chmod 0600 /etc/sysctl.d/99-zelvo-ip-forward.conf"});
  ASSERT_EQ(drifted.status, 0) << drifted.out << drifted.err;
  const RunResult found = host.RunInstaller({"-verify"});
  EXPECT_EQ(found.status, 1) << found.err;
  std::vector<std::string> lines = Lines(found.out);
  ASSERT_FALSE(lines.empty());
  // The summary is the last line and is taken off, so that the lines left are findings only.
  const std::string summary = lines.back();
  lines.pop_back();
  // The order is part of the check. One drift can give two lines: the SELinux edit shows as a
  // changed mode and as changed content, and chown 1:1 as a changed group and a changed owner.
  EXPECT_THAT(
      lines,
      ElementsAreArray({
          "CHANGED SELinux mode /etc/selinux/config: mode expected disabled, found enforcing",
          "CHANGED file /etc/selinux/config: content differs",
          "CHANGED service crond: enabled expected yes, found no",
          "MISSING package libvirt",
          "CHANGED file /etc/yum.repos.d/libguestfs-brumo.repo: content differs",
          "MISSING file /etc/sysconfig/iptables",
          "CHANGED file /etc/sysconfig/ip6tables: group expected root, found daemon",
          "CHANGED file /etc/sysconfig/ip6tables: owner expected root, found daemon",
          "CHANGED file /etc/dhcp/dhcpd.conf: target expected /etc/dhcpd.conf, found "
          "/tmp/elsewhere",
          "CHANGED kernel parameter net.ipv4.ip_forward: value expected 1, found 0",
          "CHANGED file /etc/sysctl.d/99-zelvo-ip-forward.conf: mode expected 0644, found "
          "0600",
      }));
  // The summary counts items, not lines. Nine lines above say CHANGED, but the two for ip6tables
  // concern one file, which leaves 8. The SELinux mode and its configuration file count as two
  // items. The package and the iptables file are the 2 missing.
  EXPECT_THAT(summary, ::testing::EndsWith(": 8 changed, 2 missing, 0 unchecked"));
}

class KvmNodeTest : public E2eTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(KvmNodeTest, InstallsACompleteNodeOnAFreshHost) {
  const NodeCase& c = GetParam();
  const install::Sequence& sequence = SequenceFor(c.profile);
  // The system and the panel's release have to be in place before the installer starts, as the
  // menu and the repository step depend on them.
  host_.SetOs(c.os);
  host_.ServePanelRelease();
  // The human output is the same with events as without them.
  host_.SendEvents();
  const RunResult run = host_.RunInstaller(WithEvents(c.args), c.input);
  ExpectCompletedNode(host_, run);
  // The lines below take the first stored line and cut it at position 51, which is sound only
  // after the size checks have passed.
  if (HasFatalFailure()) return;
  ExpectEventStream(host_, run);
  const std::string stored = Lines(host_.ReadChanged(kAuthPath))[0];
  const std::string key = stored.substr(51);
  ExpectSecretOnlyInTheReport(run, key);
  const nlohmann::json end = RunEndEvent(run);
  EXPECT_EQ(end.value("outcome", ""), "complete");
  // The report's id_key is the first half of the stored line, the node's id; the secret half is
  // id_password.
  EXPECT_EQ(end["report"].value("id_key", ""), stored.substr(0, 50));
  EXPECT_EQ(end["report"].value("id_password", ""), key);
  EXPECT_EQ(Events(run).front()["profile"],
            c.input.empty() ? nlohmann::json(c.profile) : nlohmann::json(nullptr))
      << "a profile chosen at the menu is not known at the start";

  // The pre-checks' calls come first, then those of the steps. The list is compared in full and in
  // order, so an extra, missing or moved call fails. This must happen before the second run, which
  // adds its own calls to the same list.
  std::vector<std::string> calls = PreCheckCalls(sequence);
  const std::vector<std::string> steps = ExpectedCalls(sequence);
  calls.insert(calls.end(), steps.begin(), steps.end());
  EXPECT_THAT(host_.Calls(), ElementsAreArray(calls));
  EXPECT_THAT(Progress(run), ElementsAreArray(Padded(ExpectedProgress(sequence))));
  EXPECT_EQ(run.err, kBanner);

  // A second run on the same host repeats every step and keeps the node's identity.
  const std::string first_report =
      Printed(run.out).substr(Printed(run.out).rfind("\nInstallation"));
  // The second run writes to the same log, so the event check is given what the log held before
  // it.
  const std::string log_before = host_.InstallLog();
  const RunResult again = host_.RunInstaller(WithEvents(c.args), c.input);
  ExpectCompletedNode(host_, again);
  ExpectEventStream(host_, again, "", log_before);
  // The first report ends with the id and key, so the same ending after the second run shows that
  // no new pair was made.
  EXPECT_TRUE(Printed(again.out).ends_with(first_report));
  EXPECT_THAT(TerminalLog(again.out),
              ::testing::Contains("INFO ** Reading existing authentication data"));
  // Once, on the node already complete: -verify, clean and after drifts.
  if (c.name == "AlmaLinux8ByProfile") ExpectVerified(host_, sequence, again);
}

INSTANTIATE_TEST_SUITE_P(Profiles, KvmNodeTest, ::testing::ValuesIn(kNodeCases),
                         [](const ::testing::TestParamInfo<NodeCase>& info) {
                           // The case's name replaces the default running number in the test's
                           // name, so a single case can be picked by a filter.
                           return info.param.name;
                         });

// The marker is for hosts that already carry the packages: no package step runs,
// whether the marker is a file or a directory, and the panel's repository is still
// installed.
class SkipMarkerTest : public E2eTest {};

TEST_F(SkipMarkerTest, SkipMarkerLeavesThePackagesAloneButInstallsThePanelRepository) {
  for (const bool as_directory : {false, true}) {
    SCOPED_TRACE(as_directory ? "marker is a directory" : "marker is an empty file");
    // A new host for each form of the marker, so the second pass does not find the node that the
    // first one installed.
    SimHost host;
    // The run installs none of these packages itself, so the host has to carry them from the
    // start, as the marker implies.
    host.AddPackages({"dnf-plugins-core", "epel-release", "cronie", "dhcp-server", "libvirt",
                      "qemu-kvm", "network-scripts", "iptables-services", "zlvstack-php7",
                      "zlvstack-nginx", "zlvstack-fpm7"});
    if (as_directory) {
      host.AddDir("/root/skip_dependencies_install");
    } else {
      host.AddFile("/root/skip_dependencies_install", "");
    }
    // A plain PHP program stands where an ordinary installation makes its link, so a link made in
    // spite of the marker would show.
    host.AddFile("/usr/bin/php", "#!/bin/sh\n", 0755);
    host.ServePanelRelease();
    const RunResult run = host.RunInstaller({"--install-by-profile", "almalinux-8-sn-kvm"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> dnf;
    for (const std::string& call : host.Calls()) {
      if (call.starts_with("dnf ")) dnf.push_back(call);
    }
    // Enabling repositories and clearing the cache still happen, but the only package installed is
    // the panel's release. The trailing blank in the filter above keeps out programs whose names
    // merely begin with dnf.
    EXPECT_THAT(dnf, ElementsAreArray({"dnf --assumeyes config-manager --enable powertools",
                                       "dnf --assumeyes config-manager --enable epel",
                                       "dnf --assumeyes clean all",
                                       "dnf --assumeyes install zelvora-release"}));
    EXPECT_THAT(host.Calls(), ::testing::Not(::testing::Contains("systemctl start crond")));
    EXPECT_EQ(host.ReadChanged("/etc/yum.repos.d/kadrimoor.repo"),
              PanelReleaseContent(kPanelReleaseFiles[0], true));
    EXPECT_FALSE(fs::exists(host.Changed("/etc/yum.repos.d/libguestfs-brumo.repo")));
    // Only what the run changed is looked at here: the program added beforehand does not count,
    // and "none" means the installer left that path alone.
    EXPECT_EQ(StatOf(host.Changed("/usr/bin/php")).type, "none") << "no PHP link is made";
    EXPECT_THAT(Progress(run), ::testing::Not(::testing::Contains("** Installing KVM software")));
  }
}

}  // namespace
}  // namespace zelvora::e2e
