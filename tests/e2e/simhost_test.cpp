// The simulated host itself: what a program on it sees, and that it keeps the
// build machine untouched and leaves nothing behind.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "e2e_test.h"
#include "support/temp_dir.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the simulated host from both sides: scripts run on it through host_.Run print what a
// program there sees, and the test then looks at the host's changed files and at the build
// machine. Settings such as removed paths, held ports, servers and stub rules are made before the
// run that depends on them. Stub programs keep their state on the host, so one script can install
// a package, start its service and query both. Calls() and Signals() then tell which stubs ran, in
// what order, and which signals they got.
class SimHostTest : public E2eTest {};

TEST_F(SimHostTest, ShowsTheCaseFilesAndKeepsWritesInTheUpperLayer) {
  // One KiB less than 1 GiB (1048576 KiB), an odd value that has to come back digit for digit in
  // /proc/meminfo.
  host_.SetMemTotalKib(1048575);
  // A shell pid below 50 shows that the host numbers its own processes instead of sharing the
  // build machine's pids.
  const RunResult r = host_.Run(
      {"/bin/sh", "-c",
       "head -2 /etc/os-release; grep MemTotal /proc/meminfo; grep -c vmx /proc/cpuinfo; "
       "head -1 /proc/modules; test -r /proc/self/status && echo self; [ $$ -lt 50 ] && echo "
       "own-pids; "
       "mkdir -p /usr/local/zelvora/data && echo x > /usr/local/zelvora/data/f; hostname"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME=\"AlmaLinux\"\nVERSION=\"8.9 (Midnight Oncilla)\"\n"
            "MemTotal:       1048575 kB\n1\nkvm_intel 344064 0 - Live 0x0000000000000000\n"
            "self\nown-pids\nnode1.simhost.test\n");
  // The write is found among the host's changed files and, on the next line, not at the same path
  // on the build machine.
  EXPECT_EQ(host_.ReadChanged("/usr/local/zelvora/data/f"), "x\n");
  EXPECT_FALSE(std::filesystem::exists("/usr/local/zelvora/data/f"));
  EXPECT_TRUE(std::filesystem::is_empty(host_.dir() + "/root")) << "a mount was left behind";
}

TEST_F(SimHostTest, KernelSettingsOfTheBuildMachineCannotBeWritten) {
  // echo's text goes into the file, so a write that got through would print nothing. When the
  // redirection fails, echo counts as failed and the right-hand side runs.
  const RunResult r =
      host_.Run({"/bin/sh", "-c", "echo 1 > /proc/sys/kernel/sysrq || echo refused"});
  EXPECT_EQ(r.out, "refused\n");
}

TEST_F(SimHostTest, ProcModulesCanBeAbsentLikeOnAKernelWithoutModules) {
  // The message is checked as well as the status, because an unreadable file would also make cat
  // fail.
  host_.RemoveProcModules();
  const RunResult r = host_.Run({"/bin/sh", "-c", "cat /proc/modules"});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("No such file or directory"));
}

TEST_F(SimHostTest, BuildMachinePathsAreHiddenUnlessTheCasePutsThemBack) {
  // The four paths cover the possible cases: hidden from the start, removed by the test, put back
  // by the test, and left visible. mkdir would fail if /var/lib/mysql existed, and the empty
  // listing shows that a new directory there doesn't bring back the build machine's contents.
  host_.RemovePath("/etc/hostname");
  host_.AddDir("/usr/local/cpanel");
  const RunResult r =
      host_.Run({"/bin/sh", "-c",
                 "for p in /var/lib/mysql /etc/hostname /usr/local/cpanel /usr/bin/python3; do "
                 "test -e $p && echo $p; done; mkdir /var/lib/mysql && ls -A /var/lib/mysql"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "/usr/local/cpanel\n/usr/bin/python3\n");
}

TEST_F(SimHostTest, RoutesThroughTheDefaultGatewayOnly) {
  // ip route get only asks the kernel which route it would choose, so no packet is sent and the
  // target needn't exist.
  const RunResult r = host_.Run({"/usr/sbin/ip", "route", "get", "203.0.113.7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("via 192.0.2.1 dev eth0 src 192.0.2.10"));
}

TEST_F(SimHostTest, HostProgramsAreTheStubs) {
  // The loop's status is that of its last command -v alone. A missing program earlier in the list
  // shows only as a missing line in the output.
  const RunResult r = host_.Run(
      {"/bin/sh", "-c",
       "for p in dnf rpm systemctl journalctl sysctl nft systemd-detect-virt uname clear; do "
       "command -v $p; done"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "/usr/bin/dnf\n/usr/bin/rpm\n/usr/bin/systemctl\n/usr/bin/journalctl\n"
            "/usr/sbin/sysctl\n/usr/sbin/nft\n/usr/bin/systemd-detect-virt\n/usr/bin/uname\n"
            "/usr/bin/clear\n");
}

TEST_F(SimHostTest, StubsKeepStateAndRecordCalls) {
  // The backslashes make rpm print literal braces, and sed then puts each package on its own line
  // for grep. glibc appears twice because the x86_64 package was there already and the i686 one is
  // installed beside it.
  const RunResult r = host_.Run(
      {"/bin/sh", "-c",
       "dnf --assumeyes install dhcp-server glibc.i686 >/dev/null && "
       "rpm -qa --qf '\\{\"name\": \"%{NAME}\", \"arch\": \"%{ARCH}\"\\},' | sed 's/},/}\\n/g' | "
       "grep -E 'dhcp|glibc' && systemctl start dhcpd && systemctl is-active dhcpd && "
       "/usr/sbin/adduser -d /usr/local/zelvora -s /sbin/nologin zelvora && "
       "grep ^zelvora: /etc/passwd | cut -d: -f6,7 && uname -r"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"name\": \"glibc\", \"arch\": \"x86_64\"}\n"
            "{\"name\": \"dhcp-server\", \"arch\": \"x86_64\"}\n"
            "{\"name\": \"glibc\", \"arch\": \"i686\"}\n"
            "active\n/usr/local/zelvora:/sbin/nologin\n4.18.0-513.24.1.el8_9.x86_64\n");
  // Calls are recorded in order under the program's bare name: /usr/sbin/adduser appears as
  // adduser. sed, grep and cut are no stubs and leave no entry.
  EXPECT_THAT(host_.Calls(),
              ElementsAre("dnf --assumeyes install dhcp-server glibc.i686",
                          "rpm -qa --qf \\{\"name\": \"%{NAME}\", \"arch\": \"%{ARCH}\"\\},",
                          "systemctl start dhcpd", "systemctl is-active dhcpd",
                          "adduser -d /usr/local/zelvora -s /sbin/nologin zelvora", "uname -r"));
  EXPECT_THAT(host_.ReadStubState("services.json"), HasSubstr("\"dhcpd\""));
  struct stat home {};
  ASSERT_EQ(::stat(host_.Changed("/usr/local/zelvora").c_str(), &home), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the home
  // directory must have exactly mode 0700.
  EXPECT_EQ(home.st_mode & 07777, 0700u);
}

TEST_F(SimHostTest, MariadbUnitRunsARealServerOnRhelsSocket) {
  // The select after the restart names the socket explicitly, so 42 can only come from a server
  // listening there. is-active fails for a stopped unit, so the socket test follows a semicolon
  // rather than &&.
  const RunResult r = host_.Run(
      {"/bin/sh", "-c",
       "dnf -y install mariadb-server >/dev/null && systemctl start mariadb && "
       "mysqladmin ping && systemctl restart mariadb && "
       "mariadb --socket=/var/lib/mysql/mysql.sock -N -e 'select 6*7' && "
       "systemctl stop mariadb && systemctl is-active mariadb; test -S /var/lib/mysql/mysql.sock "
       "|| echo gone"});
  EXPECT_EQ(r.out, "mysqld is alive\n42\ninactive\ngone\n") << r.err;
  // The server's system database is among the host's changed files and is still there after the
  // run.
  EXPECT_TRUE(std::filesystem::exists(host_.Changed("/var/lib/mysql/mysql")));
}

TEST_F(SimHostTest, RulesMakeChosenCallsFail) {
  // With times = 1 the rule is used up by the first restart, and the second gets the stub's usual
  // answer.
  host_.AddStubRule({.program = "systemctl",
                     .args = "restart dhcpd",
                     .status = 1,
                     .out = "",
                     .err = "Job for dhcpd.service failed.\n",
                     .times = 1});
  // The package is installed first because the stub knows only units that exist. The three
  // statuses are the rule's 1, a normal 0, and 5 for a unit that isn't found, which needs no rule.
  const RunResult r =
      host_.Run({"/bin/sh", "-c",
                 "dnf -y install dhcp-server >/dev/null; systemctl restart dhcpd; echo $?; "
                 "systemctl restart dhcpd; echo $?; systemctl restart nothere; echo $?"});
  EXPECT_EQ(r.out, "1\n0\n5\n");
  EXPECT_EQ(r.err,
            "Job for dhcpd.service failed.\n"
            "Failed to restart nothere.service: Unit nothere.service not found.\n");
}

// A rule's signal goes to the program that made the call; a stub that gets
// SIGINT or SIGTERM itself notes it and ends as that signal's number says. The
// caller here passes each signal it gets on to the held stub, as the installer does.
TEST_F(SimHostTest, RulesSignalTheCallerAndStubsNoteTheSignalsTheyGet) {
  // The hold path is never created, so the stub stays until a signal ends it. The rule applies
  // once, which leaves the last getenforce in the script to answer normally.
  host_.AddStubRule({.program = "getenforce",
                     .args = "",
                     .status = 0,
                     .out = "",
                     .err = "",
                     .times = 1,
                     .hold = "/run/never-released",
                     .signal = 2});
  // The star stands for whatever setting name follows -n.
  host_.AddStubRule({.program = "sysctl",
                     .args = "-n *",
                     .status = 0,
                     .out = "",
                     .err = "",
                     .hold = "/run/never-released",
                     .signal = 15});
  // The handlers are installed before the stub starts, as its signal may come at once and would
  // otherwise end the script or raise KeyboardInterrupt. got is emptied for each program, so the
  // second can't react to the first one's signal.
  const RunResult r = host_.Run(
      {"/usr/bin/python3", "-c",
       "import signal, subprocess, time\n"
       "for argv in (['getenforce'], ['sysctl', '-n', 'net.ipv4.ip_forward']):\n"
       "  got = []\n"
       "  for n in (signal.SIGINT, signal.SIGTERM):\n"
       "    signal.signal(n, lambda n, f: got.append(n))\n"
       "  stub = subprocess.Popen(argv)\n"
       "  while not got:\n"
       "    time.sleep(0.01)\n"
       "  stub.send_signal(got[0])\n"
       "  print(int(got[0]), stub.wait())\n"
       "print(subprocess.run(['getenforce'], capture_output=True).stdout.decode(), end='')\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A stub ended by a signal exits with 128 plus its number: 128 + 2 = 130 and 128 + 15 = 143.
  EXPECT_EQ(r.out, "2 130\n15 143\nEnforcing\n");
  EXPECT_THAT(host_.Signals(), ElementsAre("getenforce 2", "sysctl -n net.ipv4.ip_forward 15"));
}

// Every stand-in is a client that hands its call to the host's stand-in server: the call
// runs in the client's working directory and environment, the caller sees the status the
// call ended with (a signal's too), and a client that is killed takes its call with it.
TEST_F(SimHostTest, StubClientCarriesItsCallAndEndsAsTheCallEnded) {
  host_.AddPackages({"zlvstack-php7"});
  host_.AddFile("/srv/panel/comm.php", "<?php\n");
  // No times is given, so the rule holds both nft calls that the script makes.
  host_.AddStubRule({.program = "nft",
                     .args = "list ruleset",
                     .status = 0,
                     .out = "",
                     .err = "",
                     .hold = "/run/never-released"});
  // Without -u Python would buffer its own lines, and the message php writes to the same output
  // would come out of order. calls() counts processes with the server's script in their command
  // line and takes off one for the server itself, so one held call gives 2 - 1 = 1. A process may
  // vanish between the listing and the open, hence the OSError. Calls start and end in their own
  // time, so wait_for polls for up to ten seconds.
  const RunResult r = host_.Run(
      {"/usr/bin/python3", "-u", "-c",
       "import os, signal, subprocess, time\n"
       "php = '/usr/local/zlvstack/php7/bin/php'\n"
       "print(subprocess.run([php, 'comm.php'], cwd='/srv/panel').returncode)\n"
       "print(subprocess.run([php, 'comm.php'], cwd='/').returncode)\n"
       "env = {k: v for k, v in os.environ.items() if k != 'TERM'}\n"
       "print(subprocess.run(['clear'], env=env, capture_output=True).stderr.decode(), end='')\n"
       "def calls():\n"
       "  n = 0\n"
       "  for pid in filter(str.isdigit, os.listdir('/proc')):\n"
       "    try:\n"
       "      argv = open('/proc/%s/cmdline' % pid, 'rb').read().split(b'\\0')\n"
       "      n += argv[2:3] == [b'/usr/libexec/simhost/stub_server.py']\n"
       "    except OSError:\n"
       "      pass\n"
       "  return n - 1\n"
       "def wait_for(count):\n"
       "  deadline = time.monotonic() + 10\n"
       "  while calls() != count and time.monotonic() < deadline:\n"
       "    time.sleep(0.01)\n"
       "  return calls()\n"
       "for ending in (signal.SIGHUP, signal.SIGKILL):\n"
       "  held = subprocess.Popen(['nft', 'list', 'ruleset'])\n"
       "  print('held', wait_for(1))\n"
       "  held.send_signal(ending)\n"
       "  print(held.wait(), 'calls left', wait_for(0))\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Popen reports death by signal as a negative number, -1 for SIGHUP and -9 for SIGKILL. SIGKILL
  // gives the client no chance to pass anything on, so its call has to end without the client's
  // help.
  EXPECT_EQ(r.out,
            "0\nCould not open input file: comm.php\n1\nTERM environment variable not set.\n"
            "held 1\n-1 calls left 0\nheld 1\n-9 calls left 0\n");
  // The php call that found no script is recorded too, and so are the two held calls that were
  // killed.
  EXPECT_THAT(host_.Calls(), ElementsAre("php comm.php", "php comm.php", "clear",
                                         "nft list ruleset", "nft list ruleset"));
}

// A directory of this machine bound over a host path takes what programs write there.
TEST_F(SimHostTest, BoundDirectoryTakesTheWritesToItsPath) {
  testing::TempDir outside;
  host_.Bind(outside.path(), "/usr/local/zelvora/tmp");
  const RunResult r =
      host_.Run({"/bin/sh", "-c", "echo x > /usr/local/zelvora/tmp/file && echo written"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::ReadFile(outside.Join("file")), "x\n");
  // The file must not appear among the host's changes as well, or the write would have gone to the
  // upper layer instead of the bound directory.
  EXPECT_FALSE(std::filesystem::exists(host_.Changed("/usr/local/zelvora/tmp/file")));
}

TEST_F(SimHostTest, HeldPortIsBusyAndServedFilesAreReachable) {
  host_.AddFile("/srv/repo/php7/centos/kadrimoor.repo", "[kadrimoor]\n");
  host_.HoldPort(6767);
  // URL paths are looked up below /srv/repo, so the file added above is fetched as
  // /php7/centos/kadrimoor.repo.
  host_.Serve(18081, "/srv/repo");
  // Binding to all interfaces fails when the port is taken on one of them, so the test needn't
  // know which address HoldPort uses.
  const RunResult r =
      host_.Run({"/usr/bin/python3", "-c",
                 "import socket, urllib.request\n"
                 "s = socket.socket()\n"
                 "try:\n  s.bind(('0.0.0.0', 6767)); print('free')\n"
                 "except OSError as e:\n  print('busy')\n"
                 "print(urllib.request.urlopen('http://127.0.0.1:18081/php7/centos/kadrimoor.repo')"
                 ".read().decode(), end='')\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "busy\n[kadrimoor]\n");
}

TEST_F(SimHostTest, HttpsServerIsTrustedThroughTheHostsCaBundle) {
  host_.AddFile("/srv/files/zelvora/release.txt", "1.0.0\n");
  host_.ServeTls(18443, "/srv/files");
  // The same URL is fetched twice with different CA files. Only the first one knows the server's
  // issuer, so the second request must fail, which shows that the certificate really is checked.
  const RunResult r =
      host_.Run({"/usr/bin/python3", "-c",
                 "import ssl, urllib.request\n"
                 "trusted = ssl.create_default_context(cafile='/etc/pki/tls/certs/ca-bundle.crt')\n"
                 "url = 'https://127.0.0.1:18443/zelvora/release.txt'\n"
                 "print(urllib.request.urlopen(url, context=trusted).read().decode(), end='')\n"
                 "try:\n  urllib.request.urlopen(url, context=ssl.create_default_context(cafile="
                 "'/etc/ssl/certs/ca-certificates.crt'))\n"
                 "except Exception as e:\n  print('untrusted elsewhere')\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1.0.0\nuntrusted elsewhere\n");
}

TEST_F(SimHostTest, ProcessesLeftBehindDieWithTheHost) {
  testing::TempDir outside;
  const std::string marker = outside.Join("still-running");
  // The background shell's output goes to /dev/null, so it doesn't keep the run's output open
  // after the main shell ends.
  const RunResult r =
      host_.Run({"/bin/sh", "-c", "(sleep 1; : > " + marker + ") >/dev/null 2>&1 & echo started"});
  EXPECT_EQ(r.out, "started\n");
  ::usleep(1500000);
  // The pause of 1.5 seconds outlasts the 1 second sleep, so a surviving process would have
  // written the marker by now. Both places it could land are checked: the build machine's
  // directory and the host's changed files.
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(std::filesystem::exists(host_.Changed(marker)));
}

}  // namespace
}  // namespace zelvora::e2e
