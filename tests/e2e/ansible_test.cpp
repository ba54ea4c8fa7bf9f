// The Ansible role of deploy/ansible run for real: ansible-playbook with a local
// connection inside the simulated host, the host being the node and the control
// machine at once. The play goes by what -status says of the node's last
// installation, must fail with the installer's own words and say how to resume,
// and bring a compute node's identifier and key back into the control machine's
// file without showing them in its output.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/event_checks.h"
#include "support/stop_points.h"

namespace zelvora::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

constexpr std::string_view kAnsiblePlaybook = "/usr/bin/ansible-playbook";
constexpr std::string_view kNodesFile = "/root/zelvora-nodes.txt";
constexpr std::string_view kAuthPath = "/usr/local/zelvora/data/zelvora.conf";
// Where the role puts the installer on the node.
constexpr std::string_view kInstalled = "/usr/local/sbin/zelvora-installer";
// Another node's pair, left by an earlier run, which no output may show.
constexpr std::string_view kEarlierId = "EarlierIdEarlierIdEarlierIdEarlierIdEarlierId12345";
constexpr std::string_view kEarlierKey = "EarlierKeyEarlierKeyEarlierKeyEarlierKeyEarlier678";

// The source tree: the stubs live in tests/e2e/stubs of it.
fs::path SourceDir() {
  return (fs::path(ZELVORA_E2E_STUB_SOURCE).parent_path() / "../../..").lexically_normal();
}

class AnsibleTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(kAnsiblePlaybook)) {
      GTEST_SKIP() << "Ansible case skipped: " << kAnsiblePlaybook
                   << " is missing (scripts/setup.sh installs Debian's ansible)";
    }
  }

  struct Play {
    std::string profile = "almalinux-8-sn-kvm";
    std::string installer = ZELVORA_INSTALLER_BINARY;  // a path on the host
    std::string playbook = (SourceDir() / "deploy/ansible/site.yml").string();
    std::vector<std::string> extra_vars{};  // more "-e" values
  };

  // Runs the play on `host` as its one node "node1".
  static RunResult RunPlay(SimHost& host, const Play& play) {
    host.AddFile("/root/inventory.yml",
                 "zelvora_nodes:\n  hosts:\n    node1:\n      ansible_connection: local\n"
                 "      ansible_python_interpreter: /usr/bin/python3\n"
                 "      zelvora_profile: " +
                     play.profile + "\n");
    std::vector<std::string> argv = {
        "/usr/bin/env",
        "ANSIBLE_NOCOLOR=1",
        "ANSIBLE_STDOUT_CALLBACK=default",
        "ANSIBLE_CALLBACK_RESULT_FORMAT=json",
        "ANSIBLE_ROLES_PATH=" + (SourceDir() / "deploy/ansible/roles").string(),
        std::string(kAnsiblePlaybook),
        "-v",
        "--diff",
        "-i",
        "/root/inventory.yml",
        play.playbook,
        "-e",
        "zelvora_installer_binary=" + play.installer,
        "-e",
        "zelvora_nodes_file=" + std::string(kNodesFile)};
    for (const std::string& value : play.extra_vars) {
      argv.push_back("-e");
      argv.push_back(value);
    }
    return host.Run(argv);
  }
  static RunResult RunPlay(SimHost& host, std::string_view profile = "almalinux-8-sn-kvm",
                           std::string_view installer = ZELVORA_INSTALLER_BINARY) {
    return RunPlay(host, {.profile = std::string(profile), .installer = std::string(installer)});
  }
};

// The message of the task that failed the play, as the operator reads it after
// "fatal: [node1]: FAILED! => ".
std::string FailureShown(const RunResult& play) {
  constexpr std::string_view kFailed = "fatal: [node1]: FAILED! => ";
  for (const std::string& line : Lines(play.out)) {
    if (line.starts_with(kFailed)) {
      return nlohmann::json::parse(line.substr(kFailed.size())).value("msg", "<no msg>");
    }
  }
  return "<the play did not fail>";
}

// The role's private directory for the installation's events is gone.
void ExpectNoEventsLeft(const SimHost& host) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(host.Changed("/tmp"), error)) {
    EXPECT_FALSE(entry.path().string().ends_with(".zelvora-events")) << entry.path();
  }
}

// The play's recap of node1: "ok=7    changed=0 ..." without the blanks that align it.
std::string Recap(const RunResult& play) {
  constexpr std::string_view kNode = "node1                      : ";
  for (const std::string& line : Lines(play.out)) {
    if (!line.starts_with(kNode)) continue;
    std::string recap;
    for (const char c : line.substr(kNode.size())) {
      if (c != ' ' || (!recap.empty() && recap.back() != ' ')) recap += c;
    }
    while (recap.ends_with(' ')) recap.pop_back();
    return recap;
  }
  return "<no recap of node1>";
}

// What the play's failure adds when the installation can go on where it stopped.
std::string ResumeAdvice(const nlohmann::json& run_end) {
  return "Once the cause is mended, run the play again for this host with -e "
         "zelvora_resume=true to go on at step " +
         std::to_string(run_end.value("failed_step", 0)) + " of " +
         std::to_string(run_end.value("steps", 0)) + " (" + run_end.value("failed_step_name", "") +
         "), or run \"" + std::string(kInstalled) + " -resume\" on the node";
}

// The fatal entry as the terminal shows it: plain text after the last FATA
// prefix, without the padding and the closing blank.
std::string FatalMessageOnTerminal(const std::string& out) {
  const std::size_t fatal = out.rfind("\x1b[31mFATA\x1b[0m[");
  if (fatal == std::string::npos) return "<no fatal entry>";
  std::string message = out.substr(out.find("] ", fatal) + 2);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

std::string Base64(std::string_view bytes) {
  static constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = group << 8 | (i + j < bytes.size() ? static_cast<unsigned char>(bytes[i + j]) : 0);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out += j <= bytes.size() - i ? kDigits[group >> (18 - 6 * j) & 63] : '=';
    }
  }
  return out;
}

void ExpectNotShown(const RunResult& play, std::string_view secret) {
  EXPECT_THAT(play.out, Not(HasSubstr(std::string(secret))));
  EXPECT_THAT(play.err, Not(HasSubstr(std::string(secret))));
}

// Neither half of a stored pair, nor the stored file as a module reads it (base64).
void ExpectPairNotShown(const RunResult& play, std::string_view id, std::string_view key) {
  ExpectNotShown(play, id);
  ExpectNotShown(play, key);
  ExpectNotShown(play, Base64(std::string(id) + ":" + std::string(key) + "\n").substr(0, 40));
}

TEST_F(AnsibleTest, PlayFailsWithWhatTheInstallerSaid) {
  struct Case {
    std::string name;
    std::function<void(SimHost&)> prepare;
    // What the installer, run by hand on the same kind of host, told the operator.
    std::function<std::string(const RunResult&)> said;
    bool resumable;  // the play also says how to go on
  };
  const Case cases[] = {
      {"a fatal log line",
       [](SimHost& host) {
         // Ends a KVM installation early, where it changes the host's SELinux mode.
         host.AddStubRule({.program = "getenforce",
                           .args = "*",
                           .status = 1,
                           .out = "",
                           .err = "getenforce: \"selinuxfs\"\tgone\n"});
       },
       [](const RunResult& run) { return FatalMessageOnTerminal(run.out); }, true},
      {"the pre-check report", [](SimHost& host) { host.RemovePath("/usr/bin/dnf"); },
       [](const RunResult& run) {
         std::string printed = Printed(run.out);
         while (printed.ends_with('\n')) printed.pop_back();
         return printed;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimHost by_hand, played;
    for (SimHost* host : {&by_hand, &played}) {
      host->AddFile(kAuthPath, std::string(kEarlierId) + ":" + std::string(kEarlierKey) + "\n");
      c.prepare(*host);
    }
    by_hand.SendEvents();
    const RunResult direct =
        by_hand.RunInstaller(WithEvents({"--install-by-profile", "almalinux-8-sn-kvm"}));
    ASSERT_EQ(direct.status, 1) << direct.out << direct.err;
    const nlohmann::json end = RunEndEvent(direct);
    ASSERT_EQ(end.value("resumable", !c.resumable), c.resumable) << direct.events;
    const std::string said = c.said(direct) + (c.resumable ? "\n" + ResumeAdvice(end) : "");

    const RunResult play = RunPlay(played);
    EXPECT_EQ(play.status, 2) << play.out << play.err;
    EXPECT_EQ(FailureShown(play), said) << play.out;
    ExpectPairNotShown(play, kEarlierId, kEarlierKey);
    EXPECT_FALSE(fs::exists(played.Changed(kNodesFile))) << "a failed node is not recorded";
  }
}

TEST_F(AnsibleTest, UnknownProfileFailsThePlayBeforeAnythingIsCopied) {
  const RunResult play = RunPlay(host_, "almalinux-8");
  EXPECT_EQ(play.status, 2) << play.out << play.err;
  EXPECT_EQ(FailureShown(play),
            "the host variable zelvora_profile must name one of the installation profiles "
            "(centos-8-sn-kvm, centos-stream-8-mn, centos-stream-8-sn-kvm, almalinux-8-sn-kvm, "
            "almalinux-8-mn); it is almalinux-8");
  EXPECT_FALSE(fs::exists(host_.Changed("/usr/local/sbin/zelvora-installer")));
}

// A stand-in for the installer: -status prints /root/stand-in-status (none
// without it) and ends with that state's status; an installation is noted in
// /root/stand-in-runs, prints its report as the installer does and ends its
// event stream with the report's fields, a compute node's pair from /root/pair.
// The pair stays out of the stand-in itself, whose copy --diff shows.
constexpr std::string_view kStandIn = R"py(#!/usr/bin/python3
import json, os, sys
args = sys.argv[1:]
if args == ["-status"]:
    try:
        with open("/root/stand-in-status") as f:
            status = json.load(f)
    except FileNotFoundError:
        status = {"state": "none"}
    print(json.dumps(status))
    sys.exit({"complete": 0, "unfinished": 3, "running": 4, "none": 5}[status["state"]])
with open("/root/stand-in-runs", "a") as runs:
    runs.write(" ".join(args) + "\n")
profile = args[args.index("--install-by-profile") + 1]
report = {"log_file": "/var/log/zelvora/installer.log"}
if profile.endswith("-sn-kvm"):
    with open("/root/pair") as f:
        report["id_key"], report["id_password"] = f.read().strip().split(":")
    print("ID Key: ..........  %s\nID Password: .....  %s" % (report["id_key"], report["id_password"]))
end = {"schema": 1, "event": "run_end", "outcome": "complete", "exit_status": 0, "report": report}
os.write(int(args[args.index("-events-fd") + 1]), (json.dumps(end) + "\n").encode())
)py";
constexpr std::string_view kStandInPath = "/root/stand-in-installer";

// The role's own part of a compute-node play: the pair the completion report
// brings is recorded on the control machine, replacing the node's line of an
// earlier play and keeping other nodes' lines; when the node's installation is
// complete already, nothing is installed and the pair comes from the node's
// authentication data.
TEST_F(AnsibleTest, PlayRecordsTheKvmNodesPairOnTheControlMachine) {
  const std::string id(50, 'I'), key = "k3y" + std::string(47, 'K');
  host_.AddFile("/root/pair", id + ":" + key + "\n", 0600);
  host_.AddFile(kStandInPath, kStandIn, 0755);
  host_.AddFile(kNodesFile,
                "node0 " + std::string(kEarlierId) + " " + std::string(kEarlierKey) + "\nnode1 " +
                    std::string(50, 'o') + " " + std::string(50, 'O') + "\n",
                0600);

  const RunResult play = RunPlay(host_, "almalinux-8-sn-kvm", std::string(kStandInPath));
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  EXPECT_EQ(host_.ReadChanged("/root/stand-in-runs"),
            "-events-fd 3 --install-by-profile almalinux-8-sn-kvm\n");
  EXPECT_FALSE(fs::exists(host_.Changed(kAuthPath))) << "the pair came from the report";
  EXPECT_EQ(host_.ReadChanged(kNodesFile), "node0 " + std::string(kEarlierId) + " " +
                                               std::string(kEarlierKey) + "\nnode1 " + id + " " +
                                               key + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(host_.Changed(kNodesFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ExpectPairNotShown(play, id, key);
  ExpectNotShown(play, kEarlierKey);
  ExpectNoEventsLeft(host_);

  // A management node has no pair to bring back: the list stays as it was.
  const std::string recorded = host_.ReadChanged(kNodesFile);
  const RunResult management = RunPlay(host_, "almalinux-8-mn", std::string(kStandInPath));
  ASSERT_EQ(management.status, 0) << management.out << management.err;
  EXPECT_EQ(host_.ReadChanged(kNodesFile), recorded);

  // Complete already: the pair the node keeps replaces the recorded one.
  const std::string kept_id(50, 'J'), kept_key(50, 'L');
  host_.AddFile(kAuthPath, kept_id + ":" + kept_key + "\n", 0600);
  host_.AddFile("/root/stand-in-status",
                R"({"state": "complete", "profile": "almalinux-8-sn-kvm"})");
  const std::string runs = host_.ReadChanged("/root/stand-in-runs");
  const RunResult again = RunPlay(host_, "almalinux-8-sn-kvm", std::string(kStandInPath));
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(host_.ReadChanged("/root/stand-in-runs"), runs) << "nothing installed";
  EXPECT_EQ(host_.ReadChanged(kNodesFile), "node0 " + std::string(kEarlierId) + " " +
                                               std::string(kEarlierKey) + "\nnode1 " + kept_id +
                                               " " + kept_key + "\n");
  ExpectPairNotShown(again, kept_id, kept_key);
}

// What -status says of the node decides: an installation of another profile, a
// running one and an unfinished one that the play is not told to resume fail
// the host with what the node holds, and nothing is installed.
TEST_F(AnsibleTest, PlayLeavesANodeItMustNotInstallAlone) {
  struct Case {
    std::string name;
    std::string status;  // what -status prints
    std::string failure;
  };
  const Case cases[] = {
      {"complete with another profile", R"({"state": "complete", "profile": "almalinux-8-mn"})",
       "the node's installation of profile almalinux-8-mn is complete; it is not installed "
       "again with profile almalinux-8-sn-kvm: set its zelvora_profile to almalinux-8-mn, or "
       "leave the node out of the play"},
      {"running",
       R"({"state": "running", "running": true, "profile": "almalinux-8-sn-kvm", "steps": 18,
           "step_reached": 2, "step_reached_name": "CreateSystemUser", "message": null})",
       "an installation is running on the node now; run the play again for this host once it "
       "has ended"},
      {"unfinished",
       R"({"state": "unfinished", "profile": "almalinux-8-sn-kvm", "steps": 18,
           "step_reached": 7, "step_reached_name": "DnfEnableRepo epel",
           "message": "Failed to enable repository EPEL: exit status 1"})",
       "the node's installation of profile almalinux-8-sn-kvm stopped at step 7 of 18 "
       "(DnfEnableRepo epel): Failed to enable repository EPEL: exit status 1; once the cause "
       "is mended, run the play again for this host with -e zelvora_resume=true to go on where "
       "it stopped"},
  };
  host_.AddFile(kStandInPath, kStandIn, 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.AddFile("/root/stand-in-status", c.status);
    const RunResult play = RunPlay(host_, "almalinux-8-sn-kvm", std::string(kStandInPath));
    EXPECT_EQ(play.status, 2) << play.out << play.err;
    EXPECT_EQ(FailureShown(play), c.failure) << play.out;
  }
  EXPECT_FALSE(fs::exists(host_.Changed("/root/stand-in-runs")));
  EXPECT_FALSE(fs::exists(host_.Changed(kNodesFile)));
}

// The whole road with the real installer on a fresh AlmaLinux 8 host whose
// repository and file servers publish the panel's signed release set.
class AnsibleKvmNodeTest : public AnsibleTest {
 protected:
  void SetUp() override {
    AnsibleTest::SetUp();
    if (IsSkipped()) return;
    host_.ServePanelRelease();
  }
};

// A play of its own that includes the role and then shows what the completion
// report gave it, without a secret: its fields' names, and whether the pair
// is the one the node stored.
constexpr std::string_view kReportPlay = R"yml(
- name: Install and show the report's fields
  hosts: zelvora_nodes
  become: true
  gather_facts: false
  roles:
    - zelvora_node
  tasks:
    - name: Show the report's fields
      ansible.builtin.debug:
        msg: >-
          fields {{ zelvora_report.keys() | sort | join(' ') }};
          stored pair {{ (zelvora_report.id_key ~ ':' ~ zelvora_report.id_password)
                         == lookup('file', '/usr/local/zelvora/data/zelvora.conf') }}
)yml";

// One node's life under the play: a step fails, the play says why and how to
// resume; a play not told to resume leaves the node alone; the resumed play
// completes it and brings back its pair and report; a later play runs nothing.
TEST_F(AnsibleKvmNodeTest, PlayResumesTheNodeAndThenLeavesItAsItIs) {
  const install::Sequence& sequence = install::kAlmaLinux8KvmSequence;
  const std::size_t step = StepIndex(sequence, "ConfigureFirewall");
  const std::string step_name(sequence.steps[step].name);
  StubRule rule = RuleAtFirstCall(sequence, step);
  rule.status = 1;
  rule.err = "firewall-cmd: the firewall is busy\n";
  host_.AddStubRule(rule);

  const RunResult failed = RunPlay(host_);
  EXPECT_EQ(failed.status, 2) << failed.out << failed.err;
  const std::string message = FatalMessage(host_.InstallLog());
  EXPECT_EQ(FailureShown(failed), message + "\n" +
                                      ResumeAdvice({{"failed_step", step + 1},
                                                    {"steps", sequence.steps.size()},
                                                    {"failed_step_name", step_name}}));
  ExpectNoEventsLeft(host_);

  const std::string journal = host_.ReadChanged(kJournalPath), log = host_.InstallLog();
  const RunResult left_alone = RunPlay(host_);
  EXPECT_EQ(left_alone.status, 2) << left_alone.out << left_alone.err;
  EXPECT_EQ(FailureShown(left_alone),
            "the node's installation of profile almalinux-8-sn-kvm stopped at step " +
                std::to_string(step + 1) + " of " + std::to_string(sequence.steps.size()) + " (" +
                step_name + "): " + message +
                "; once the cause is mended, run the play again for this host with -e "
                "zelvora_resume=true to go on where it stopped");
  EXPECT_EQ(host_.ReadChanged(kJournalPath), journal);
  EXPECT_EQ(host_.InstallLog(), log);

  host_.AddFile("/root/report.yml", kReportPlay);
  const RunResult resumed =
      RunPlay(host_, {.playbook = "/root/report.yml", .extra_vars = {"zelvora_resume=true"}});
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_THAT(resumed.out, HasSubstr("\"msg\": \"fields docs_url id_key id_password log_file; "
                                     "stored pair True\""));
  EXPECT_THAT(host_.InstallLog(),
              HasSubstr("Resuming the installation of profile almalinux-8-sn-kvm"));
  const std::vector<std::string> stored = Lines(host_.ReadChanged(kAuthPath));
  ASSERT_EQ(stored.size(), 1u);
  const std::size_t colon = stored[0].find(':');
  ASSERT_EQ(colon, 50u) << "identifier:key, 50 characters each";
  const std::string id = stored[0].substr(0, colon), key = stored[0].substr(colon + 1);
  EXPECT_EQ(host_.ReadChanged(kNodesFile), "node1 " + id + " " + key + "\n");
  ExpectPairNotShown(resumed, id, key);
  ExpectNoEventsLeft(host_);

  const std::string complete_journal = host_.ReadChanged(kJournalPath);
  const std::string complete_log = host_.InstallLog();
  const RunResult again = RunPlay(host_);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_THAT(Recap(again), ::testing::StartsWith("ok=")) << again.out;
  EXPECT_THAT(Recap(again), HasSubstr(" changed=0 ")) << again.out;
  EXPECT_EQ(host_.ReadChanged(kJournalPath), complete_journal) << "no installation ran";
  EXPECT_EQ(host_.InstallLog(), complete_log);
  EXPECT_EQ(host_.ReadChanged(kNodesFile), "node1 " + id + " " + key + "\n");
  ExpectPairNotShown(again, id, key);
}

}  // namespace
}  // namespace zelvora::e2e
