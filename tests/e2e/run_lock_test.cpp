// One installation at a time: two installers in one simulated host, the second
// started while the first sits in a host program (its pre-checks'
// systemd-detect-virt, held by a stub rule).
#include <gmock/gmock.h>

#include <filesystem>

#include "e2e_test.h"

namespace zelvora::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The driver script repeats this path as LOCK, so the two change together.
constexpr std::string_view kLockPath = "/run/zelvora-installer.lock";
// The held systemd-detect-virt waits on this path; the driver creates the file only after it has
// killed and reaped the first installer.
constexpr std::string_view kRelease = "/root/release-detect-virt";
constexpr std::string_view kResults = "/root/lock-case";

// Runs inside the host: starts the first installer, waits until it sits in
// systemd-detect-virt, then runs the others and keeps what each showed in
// kResults (NAME.status, NAME.out, NAME.err, NAME.pid) with the lock file's and
// the calls log's content at the moments that matter.
constexpr const char* kDriver = R"py(
import os, subprocess, sys, time

installer, results, release = sys.argv[1:4]
CALLS = "/var/lib/simhost/calls.jsonl"
LOCK = "/run/zelvora-installer.lock"
os.makedirs(results, exist_ok=True)

def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b"<missing>"

def keep(name, data):
    with open(os.path.join(results, name), "wb") as f:
        f.write(data)

def run(name, args, stdin=b""):
    p = subprocess.Popen([installer] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    out, err = p.communicate(stdin, timeout=60)
    for part, data in (("status", str(p.returncode).encode()), ("out", out), ("err", err),
                       ("pid", str(p.pid).encode())):
        keep(name + "." + part, data)

first = subprocess.Popen([installer], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
keep("first.pid", str(first.pid).encode())
deadline = time.monotonic() + 60
while b'["systemd-detect-virt"]' not in read(CALLS) and time.monotonic() < deadline:
    time.sleep(0.05)
keep("lock-held", read(LOCK))
keep("calls-before", read(CALLS))
run("second", ["--install-by-profile=almalinux-8-mn"])
run("version", ["--version"])
run("help", ["-h"])
keep("calls-after", read(CALLS))
first.kill()
first.wait()
open(release, "w").close()
run("third", [], b"3\n")
keep("lock-after", read(LOCK))
)py";

class RunLockTest : public E2eTest {
 protected:
  // Reads one file the driver kept, by its bare name: "second.out" is /root/lock-case/second.out,
  // looked up among the host's changed files.
  std::string Result(std::string_view name) const {
    return host_.ReadChanged(std::string(kResults) + "/" + std::string(name));
  }
};

// The driver does all the timing inside one host run and leaves its findings in files; the
// expectations then read those files, so a failure here never disturbs the order of the runs.
TEST_F(RunLockTest, SecondRunEndsAtTheLockAndTheLockGoesWithAKilledHolder) {
  host_.AddStubRule({.program = "systemd-detect-virt",
                     .args = "",
                     .status = 0,
                     .out = "kvm\n",
                     .err = "",
                     .times = 1,
                     .hold = std::string(kRelease)});
  // With -c, Python puts "-c" in sys.argv[0], so the three arguments after the script are the
  // sys.argv[1:4] it unpacks: installer, results, release. Their order matters.
  const RunResult driver = host_.Run({"/usr/bin/python3", "-c", kDriver, ZELVORA_INSTALLER_BINARY,
                                      std::string(kResults), std::string(kRelease)});
  // Everything below reads files the driver wrote, so a failed driver ends the test. A run that
  // outlasts its 60 seconds raises in the script and shows up here.
  ASSERT_EQ(driver.status, 0) << driver.err;
  // The driver and the installers share one PID namespace, so the id Popen reports is the one the
  // installer sees for itself.
  const std::string first_pid = Result("first.pid");
  const std::string refusal =
      "another installation is running (process " + first_pid + "); wait for it to end";

  // The driver keeps ids without a line end and the lock file has one, hence the added newline
  // here and for the third run.
  EXPECT_EQ(Result("lock-held"), first_pid + "\n") << "the file holds the holder's id";
  EXPECT_EQ(Result("second.status"), "1");
  EXPECT_EQ(Result("second.err"), kBanner);
  const std::string second_out = Result("second.out");
  // ElementsAre asks for exactly one log line: with id 57 it names "(process 57)".
  EXPECT_THAT(TerminalLog(second_out), ElementsAre("FATA " + refusal));
  EXPECT_EQ(Printed(second_out), "") << "no screen clearing, nothing but the fatal line";
  // The second log copy is taken after the second, version and help runs, while the first is still
  // held, so a call by any of these would show.
  EXPECT_EQ(Result("calls-after"), Result("calls-before")) << "the second run ran no program";
  EXPECT_THAT(host_.InstallLog(), HasSubstr("level=fatal msg=\"" + refusal + "\"\n"));

  // The first installer is still alive at this point, so a flag that took the lock would be
  // refused like the second run.
  EXPECT_EQ(Result("version.status"), "0") << "--version takes no lock";
  EXPECT_THAT(Result("version.out"), StartsWith("{\"Version\":"));
  EXPECT_EQ(Result("help.status"), "0") << "-h takes no lock";
  EXPECT_THAT(Result("help.err"), StartsWith("Usage of "));

  // SIGKILL leaves the first installer no chance to clean up, so the third can start only if the
  // lock ends with its process.
  EXPECT_EQ(Result("third.status"), "0") << "the killed holder's lock went with it";
  EXPECT_THAT(Result("third.out"), StartsWith(kClearScreen));
  EXPECT_THAT(TerminalLog(Result("third.out")), Contains("INFO Running general system pre-checks"));
  // The file outlives its writer: the third run replaced the old id with its own. Its mere
  // presence therefore does not mean that an installation is running.
  EXPECT_EQ(Result("lock-after"), Result("third.pid") + "\n");
}

TEST_F(RunLockTest, VersionAndHelpLeaveNoLockFile) {
  for (const char* flag : {"--version", "-h"}) {
    SCOPED_TRACE(flag);
    EXPECT_EQ(host_.RunInstaller({flag}).status, 0);
  }
  // This has to come before the plain run below, which creates the file.
  EXPECT_FALSE(std::filesystem::exists(host_.Changed(kLockPath)));
  // The counterpart: a plain run does leave the file at the same path, so its absence above is not
  // just a wrong path.
  const RunResult run = host_.RunInstaller({}, "3\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::filesystem::exists(host_.Changed(kLockPath)));
}

}  // namespace
}  // namespace zelvora::e2e
