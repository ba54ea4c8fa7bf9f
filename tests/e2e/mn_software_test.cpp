// The management node's software step on its own, on a host prepared as the
// sequence leaves it before this step (mn_node_test.cpp runs it in the whole
// sequence): the three archives fetched in order, each after its signature, and
// all verified before any is unpacked, the panel tree given to the panel's
// account, the node control program set-user-ID, the web services restarted
// before the panel's updater runs, as the panel's account.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e_test.h"
#include "proc/child_process.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAre;

namespace fs = std::filesystem;

constexpr std::string_view kUpdater =
    "php /usr/local/zelvora/system/comm.php -d --comm=systemupdate";

class MnSoftwareTest : public E2eTest {
 protected:
  // A host as the management-node sequence leaves it before this step: the
  // panel's directories and account, the stack's php.
  void Prepare(SimHost& host, const PanelRelease& release = {}) {
    host.AddDir("/usr/local/zelvora/tmp");
    host.AddDir("/usr/local/zelvora/core");
    host.AddDir("/usr/local/zelvora/data");
    // Made by the database steps before this one, with the credentials file.
    host.AddDir("/usr/local/zelvora/includes");
    host.AddPackages({"zlvstack-nginx", "zlvstack-fpm7", "zlvstack-php7"});
    host.AddStubRule(
        {.program = "php", .args = "*", .status = 0, .out = "System update finished\n", .err = ""});
    host.ServePanelRelease(release);
    ASSERT_EQ(host.Run({"ln", "-s", "/usr/local/zlvstack/php7/bin/php", "/usr/bin/php"}).status, 0);
    ASSERT_EQ(
        host.Run({"adduser", "-d", "/usr/local/zelvora", "-s", "/sbin/nologin", "zelvora"}).status,
        0);
  }

  // The step's outcome as the probe prints it, without the log's coloured lines.
  static std::string RunStep(SimHost& host, int& status) {
    const RunResult r = host.Run({ZELVORA_INSTALL_STEP_BINARY, "InstallMNSoftware"});
    status = r.status;
    return Printed(r.out);
  }

  // What the php stand-in ran with, once per call.
  static std::vector<nlohmann::json> PhpRuns(const SimHost& host) {
    std::vector<nlohmann::json> runs;
    for (const std::string& line : Lines(host.ReadStubState("php-runs.jsonl"))) {
      runs.push_back(nlohmann::json::parse(line));
    }
    return runs;
  }

  // The panel's updater ran once, with the account's ids, its one group, in
  // its home, with the account's environment and nothing of root's.
  static void ExpectUpdaterRanAsTheAccount(const SimHost& host) {
    const auto [uid, gid] = PanelIds(host);
    ASSERT_NE(uid, 0u);
    const std::vector<nlohmann::json> runs = PhpRuns(host);
    ASSERT_EQ(runs.size(), 1u);
    const nlohmann::json& run = runs[0];
    EXPECT_EQ(run["args"],
              nlohmann::json({"/usr/local/zelvora/system/comm.php", "-d", "--comm=systemupdate"}));
    EXPECT_EQ(run["uid"], uid);
    EXPECT_EQ(run["gid"], gid);
    EXPECT_EQ(run["groups"], nlohmann::json({gid}));
    EXPECT_EQ(run["cwd"], "/usr/local/zelvora");
    EXPECT_EQ(run["env"], nlohmann::json({{"HOME", "/usr/local/zelvora"},
                                          {"USER", "zelvora"},
                                          {"LOGNAME", "zelvora"},
                                          {"SHELL", "/sbin/nologin"},
                                          {"PATH", std::string(proc::kAccountSearchPath)}}));
  }

  static std::vector<std::string> CallsAfterAdduser(const SimHost& host) {
    std::vector<std::string> calls = host.Calls();
    if (!calls.empty()) calls.erase(calls.begin());
    return calls;
  }
};

TEST_F(MnSoftwareTest, InstallsThePanelTreeForItsAccount) {
  Prepare(host_);
  int status = -1;
  const std::string outcome = RunStep(host_, status);
  ASSERT_EQ(status, 0) << outcome;
  EXPECT_EQ(outcome, "ok\n");
  EXPECT_THAT(CallsAfterAdduser(host_), ElementsAre("systemctl restart zlvstack-nginx",
                                                    "systemctl restart zlvstack-fpm7", kUpdater));
  EXPECT_THAT(host_.HttpRequests(),
              ElementsAre("18082 GET /zelvoraphp7/release.manifest 200",
                          "18082 GET /zelvoraphp7/install/zelvora-master-install.tar.gz 200",
                          "18082 GET /zelvoraphp7/install/zelvora-bin-x86_64.tar.gz 200",
                          "18082 GET /zelvoraphp7/install/zelvora-bin-nvirt-x86_64.tar.gz 200"));
  EXPECT_EQ(host_.ReadChanged("/var/lib/zelvora-installer/release-serial"), "1\n");
  struct stat panel {};
  ASSERT_EQ(::stat(host_.Changed("/usr/local/zelvora/core/zelvorac-nvirt").c_str(), &panel), 0);
  EXPECT_EQ(panel.st_mode & 07777, 06755u);
  ASSERT_NE(panel.st_uid, 0u);
  for (const auto& entry : fs::recursive_directory_iterator(host_.Changed("/usr/local/zelvora"))) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, panel.st_uid) << entry.path();
    EXPECT_EQ(st.st_gid, panel.st_gid) << entry.path();
  }
  EXPECT_TRUE(fs::exists(host_.Changed("/usr/local/zelvora/system/comm.php")));
  EXPECT_TRUE(fs::exists(host_.Changed("/usr/local/zelvora/tmp/zelvora-bin-x86_64.tar.gz")))
      << "the archives stay";
  EXPECT_THAT(host_.InstallLog(), ::testing::HasSubstr("msg=\"System update finished\\n\""));
  ExpectUpdaterRanAsTheAccount(host_);
}

// Runs inside the host: starts the step, waits until it sits in the web
// services' restart (after the tree was given to the account), rewrites the
// updater as the account, lets the step go on and prints its exit status.
constexpr const char* kRewriteDriver = R"py(
import os, pwd, subprocess, sys, time

probe, release = sys.argv[1:3]
CALLS = "/var/lib/simhost/calls.jsonl"
step = subprocess.Popen([probe, "InstallMNSoftware"], stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    with open(CALLS) as f:
        if "zlvstack-fpm7" in f.read():
            break
    time.sleep(0.05)
account = pwd.getpwnam("zelvora")
child = os.fork()
if child == 0:
    os.setgid(account.pw_gid)
    os.setuid(account.pw_uid)
    with open("/usr/local/zelvora/system/comm.php", "w") as f:
        f.write("<?php // the account's own code\n")
    os._exit(0)
os.waitpid(child, 0)
open(release, "w").close()
print(step.wait(timeout=120))
)py";

// The account owns the updater once the tree is given to it, and may rewrite
// it before it runs: what runs then is the account's code, with the account's rights.
TEST_F(MnSoftwareTest, AnUpdaterRewrittenByTheAccountRunsAsTheAccount) {
  constexpr std::string_view kRelease = "/root/rewritten";
  host_.AddStubRule({.program = "systemctl",
                     .args = "restart zlvstack-fpm7",
                     .status = 0,
                     .out = "",
                     .err = "",
                     .hold = std::string(kRelease)});
  Prepare(host_);
  const RunResult driver = host_.Run({"/usr/bin/python3", "-c", kRewriteDriver,
                                      ZELVORA_INSTALL_STEP_BINARY, std::string(kRelease)});
  ASSERT_EQ(driver.status, 0) << driver.err;
  EXPECT_EQ(driver.out, "0\n");
  EXPECT_EQ(host_.ReadChanged("/usr/local/zelvora/system/comm.php"),
            "<?php // the account's own code\n");
  ExpectUpdaterRanAsTheAccount(host_);
}

TEST_F(MnSoftwareTest, FailuresStopTheStepWhereTheyHappen) {
  struct Case {
    std::string name;
    PanelRelease release;
    StubRule rule;
    std::string message_start;
    std::vector<std::string> calls;
    std::size_t requests;
  };
  const Case cases[] = {
      {"second archive missing",
       {.faults = {{"zelvora-bin-x86_64.tar.gz", ReleaseFault::kNotFound}}},
       {},
       "Failed to download Zelvora: ",
       {},
       3},
      {"third archive changed after the manifest listed it",
       {.faults = {{"zelvora-bin-nvirt-x86_64.tar.gz", ReleaseFault::kAlteredAfterSigning}}},
       {},
       "failed to verify archive \"/usr/local/zelvora/tmp/zelvora-bin-nvirt-x86_64.tar.gz\": ",
       {},
       4},
      {"a manifest of another release",
       {.manifest = ManifestFault::kOtherRelease},
       {},
       "failed to verify archive \"/usr/local/zelvora/tmp/zelvora-master-install.tar.gz\": its "
       "SHA-256 digest is not the one the release manifest lists",
       {},
       2},
      {"an expired manifest",
       {.manifest = ManifestFault::kExpired},
       {},
       "failed to verify release manifest \"http://127.0.0.1:18082/zelvoraphp7/release.manifest\": "
       "expired at 2001-01-01T00:00:00Z",
       {},
       1},
      {"a restart fails",
       {},
       {.program = "systemctl",
        .args = "restart zlvstack-fpm7",
        .status = 1,
        .out = "",
        .err = "refused\n"},
       "Failed to restart services: ",
       {"systemctl restart zlvstack-nginx", "systemctl restart zlvstack-fpm7",
        "journalctl -n 30 --no-pager --unit zlvstack-nginx --unit zlvstack-fpm7"},
       4},
      {"the updater fails",
       {},
       {.program = "php", .args = "*", .status = 255, .out = "PHP Fatal error\n", .err = ""},
       "Failed to install updates: failed \"php /usr/local/zelvora/system/comm.php -d "
       "--comm=systemupdate\" with stdErr: \"\", stdOut: \"PHP Fatal error\\n\", exitStatus: exit "
       "status 255",
       {"systemctl restart zlvstack-nginx", "systemctl restart zlvstack-fpm7",
        std::string(kUpdater)},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimHost host;
    if (!c.rule.program.empty()) host.AddStubRule(c.rule);
    Prepare(host, c.release);
    int status = -1;
    const std::string outcome = RunStep(host, status);
    EXPECT_EQ(status, 1);
    EXPECT_THAT(outcome, ::testing::HasSubstr(c.message_start));
    EXPECT_EQ(CallsAfterAdduser(host), c.calls);
    EXPECT_EQ(host.HttpRequests().size(), c.requests);
    if (c.requests == 3) {
      EXPECT_TRUE(fs::exists(host.Changed("/usr/local/zelvora/tmp/zelvora-master-install.tar.gz")));
      EXPECT_FALSE(
          fs::exists(host.Changed("/usr/local/zelvora/tmp/zelvora-bin-nvirt-x86_64.tar.gz")));
    }
    if (c.message_start.starts_with("failed to verify")) {
      EXPECT_FALSE(fs::exists(host.Changed("/usr/local/zelvora/system"))) << "nothing is unpacked";
      EXPECT_FALSE(fs::exists(host.Changed("/usr/local/zelvora/core/zelvorac")));
    }
  }
}

}  // namespace
}  // namespace zelvora::e2e
