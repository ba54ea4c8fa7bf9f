// The Ansible role of deploy/ansible run for real: ansible-playbook with a local
// connection inside the simulated host, the host being the node and the control
// machine at once. The play must fail with the installer's own words, and bring a
// compute node's identifier and key back into the control machine's file without
// showing them in its output.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "e2e_test.h"

namespace zelvora::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

constexpr std::string_view kAnsiblePlaybook = "/usr/bin/ansible-playbook";
constexpr std::string_view kNodesFile = "/root/zelvora-nodes.txt";
constexpr std::string_view kAuthPath = "/usr/local/zelvora/data/zelvora.conf";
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

  // Runs the play on `host` as its one node "node1", with `installer` (a path on
  // the host) as the release binary.
  static RunResult RunPlay(SimHost& host, std::string_view profile = "almalinux-8-sn-kvm",
                           std::string_view installer = ZELVORA_INSTALLER_BINARY) {
    host.AddFile("/root/inventory.yml",
                 "zelvora_nodes:\n  hosts:\n    node1:\n      ansible_connection: local\n"
                 "      ansible_python_interpreter: /usr/bin/python3\n"
                 "      zelvora_profile: " +
                     std::string(profile) + "\n");
    return host.Run({"/usr/bin/env", "ANSIBLE_NOCOLOR=1", "ANSIBLE_STDOUT_CALLBACK=default",
                     "ANSIBLE_CALLBACK_RESULT_FORMAT=json", std::string(kAnsiblePlaybook), "-v",
                     "--diff", "-i", "/root/inventory.yml",
                     (SourceDir() / "deploy/ansible/site.yml").string(), "-e",
                     "zelvora_installer_binary=" + std::string(installer), "-e",
                     "zelvora_nodes_file=" + std::string(kNodesFile)});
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
       [](const RunResult& run) { return FatalMessageOnTerminal(run.out); }},
      {"the pre-check report", [](SimHost& host) { host.RemovePath("/usr/bin/dnf"); },
       [](const RunResult& run) {
         std::string printed = Printed(run.out);
         while (printed.ends_with('\n')) printed.pop_back();
         return printed;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimHost by_hand, played;
    for (SimHost* host : {&by_hand, &played}) {
      host->AddFile(kAuthPath, std::string(kEarlierId) + ":" + std::string(kEarlierKey) + "\n");
      c.prepare(*host);
    }
    const RunResult direct = by_hand.RunInstaller({"--install-by-profile", "almalinux-8-sn-kvm"});
    ASSERT_EQ(direct.status, 1) << direct.out << direct.err;
    const std::string said = c.said(direct);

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

// The role's own part of a successful compute-node play, today: a stand-in for
// the installer stores the node's pair and prints its report as the installer
// does, and the play must record the pair on the control machine, replacing the
// node's line of an earlier play and keeping other nodes' lines.
TEST_F(AnsibleTest, PlayRecordsTheComputeNodesPairOnTheControlMachine) {
  const std::string id(50, 'I'), key = "k3y" + std::string(47, 'K');
  // The pair stays out of the stand-in itself, whose copy --diff shows.
  host_.AddFile("/root/pair", id + ":" + key + "\n", 0600);
  host_.AddFile("/root/stand-in-installer",
                "#!/bin/sh\nmkdir -p /usr/local/zelvora/data\n"
                "cp /root/pair /usr/local/zelvora/data/zelvora.conf\n"
                "IFS=: read -r id key < /root/pair\n"
                "printf 'ID Key: ..........  %s\\nID Password: .....  %s\\n' \"$id\" \"$key\"\n",
                0755);
  host_.AddFile(kNodesFile,
                "node0 " + std::string(kEarlierId) + " " + std::string(kEarlierKey) + "\nnode1 " +
                    std::string(50, 'o') + " " + std::string(50, 'O') + "\n",
                0600);

  const RunResult play = RunPlay(host_, "almalinux-8-sn-kvm", "/root/stand-in-installer");
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  EXPECT_EQ(host_.ReadChanged(kNodesFile), "node0 " + std::string(kEarlierId) + " " +
                                               std::string(kEarlierKey) + "\nnode1 " + id + " " +
                                               key + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(host_.Changed(kNodesFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ExpectPairNotShown(play, id, key);
  ExpectNotShown(play, kEarlierKey);

  // A management node has no pair to bring back: the list stays as it was.
  const std::string recorded = host_.ReadChanged(kNodesFile);
  const RunResult management = RunPlay(host_, "almalinux-8-mn", "/root/stand-in-installer");
  ASSERT_EQ(management.status, 0) << management.out << management.err;
  EXPECT_EQ(host_.ReadChanged(kNodesFile), recorded);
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

TEST_F(AnsibleKvmNodeTest, PlayInstallsTheNodeAndBringsBackItsPair) {
  const RunResult play = RunPlay(host_);
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  const std::vector<std::string> stored = Lines(host_.ReadChanged(kAuthPath));
  ASSERT_EQ(stored.size(), 1u);
  const std::size_t colon = stored[0].find(':');
  ASSERT_EQ(colon, 50u) << "identifier:key, 50 characters each";
  const std::string id = stored[0].substr(0, colon), key = stored[0].substr(colon + 1);
  EXPECT_EQ(host_.ReadChanged(kNodesFile), "node1 " + id + " " + key + "\n");
  ExpectPairNotShown(play, id, key);
  EXPECT_THAT(play.out, HasSubstr("node1                      : ok="));
}

}  // namespace
}  // namespace zelvora::e2e
