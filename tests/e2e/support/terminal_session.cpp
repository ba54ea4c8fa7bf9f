/*
 * Runs the installer inside the simulated host under a Python driver that holds the other side of
 * its terminal, then checks what the run left behind. RunOnTerminal hands the driver its settings
 * as arguments; the driver writes its findings to files under kResults, which are read back once
 * it has ended. CallsLogEntry builds text that a case can use as the mark the driver waits for.
 * The two Expect functions examine the finished run's log and report file.
 */
#include "support/terminal_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "e2e_test.h"
#include "logger/logger.h"

namespace zelvora::e2e {
namespace {

// In the stubs' state, outside the host's files that cases compare.
constexpr std::string_view kResults = "/var/lib/simhost/terminal-session";
constexpr std::string_view kReportPath = "/var/lib/zelvora-installer/report";

// Runs inside the host: the installer on a new pseudo-terminal (pty.fork: a new
// session whose controlling terminal it is), its output read as a terminal
// shows it until the held program is seen, then the action, then the release.
constexpr const char* kDriver = R"py(
import os, pty, select, sys, time

results, watched, mark, release, action, installer = sys.argv[1:7]
args = sys.argv[7:]
os.makedirs(results, exist_ok=True)

def keep(name, data):
    with open(os.path.join(results, name), "wb") as f:
        f.write(data)

def seen():
    try:
        with open(watched, "rb") as f:
            return mark.encode() in f.read()
    except FileNotFoundError:
        return False

pid, master = pty.fork()
if pid == 0:
    os.execv(installer, [installer] + args)

def show_until(done, limit):
    """What the terminal shows until done() or its end; whether done() came."""
    shown = b""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if done():
            return shown, True
        if select.select([master], [], [], 0.05)[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            shown += chunk
    return shown, False

shown, marked = show_until(seen, 90)
keep("marked", b"1" if marked else b"0")
if action == "hang-up":
    os.close(master)
else:
    os.write(master, b"\x03")
    shown += show_until(lambda: False, 90)[0]
    os.close(master)
keep("shown", shown)
open(release, "w").close()
_, status = os.waitpid(pid, 0)
code = os.waitstatus_to_exitcode(status)
keep("status", str(code if code >= 0 else 128 - code).encode())
)py";

}  // namespace

TerminalRun RunOnTerminal(SimHost& host, const std::vector<std::string>& args,
                          const TerminalSession& session) {
  // The order must match the script, whose sys.argv[1:7] takes the six values after kDriver; what
  // follows them goes to the installer as its own arguments.
  std::vector<std::string> argv = {
      "/usr/bin/python3",
      "-c",
      kDriver,
      std::string(kResults),
      session.watched,
      session.held_mark,
      session.release,
      session.action == AtTheTerminal::kHangUp ? "hang-up" : "interrupt",
      ZELVORA_INSTALLER_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // The driver exits with 0 whatever the installer's status was, so a nonzero status here means
  // that the driver itself failed.
  const RunResult driver = host.Run(argv);
  EXPECT_EQ(driver.status, 0) << driver.out << driver.err;
  TerminalRun run;
  // For an installer ended by SIGINT (2), Python's exit code is -2 and the driver stores 128 -
  // (-2) = 130.
  run.status = std::atoi(host.ReadStubState("terminal-session/status").c_str());
  run.shown = host.ReadStubState("terminal-session/shown");
  // After 90 seconds without the mark the driver acts anyway, so a case must look at `marked` to
  // know that the action came at the intended moment.
  run.marked = host.ReadStubState("terminal-session/marked") == "1";
  return run;
}

// Splits the arguments at single blanks: program "dnf" with "-y install" gives ["dnf", "-y",
// "install"], and empty arguments give ["dnf"]. Two blanks in a row yield an empty element between
// them.
std::string CallsLogEntry(const StepCall& call) {
  std::string entry = "[\"" + call.program + "\"";
  std::size_t at = 0;
  while (at < call.args.size()) {
    // Without a further blank, find returns npos; the minimum turns it into the end of the string,
    // so the last word is taken and the loop ends.
    const std::size_t blank = std::min(call.args.find(' ', at), call.args.size());
    entry += ", \"" + call.args.substr(at, blank - at) + "\"";
    at = blank + 1;
  }
  return entry + "]";
}

void ExpectCompleteLogWithoutTheTerminal(const SimHost& host, const install::Sequence& sequence) {
  std::vector<std::string> messages;
  static const std::regex kEntry(
      R"re(time="[^"]*" level=(\w+)(?: msg=("(?:[^"\\]|\\.)*"|\S*))?)re");
  for (const std::string& line : Lines(host.InstallLog())) {
    std::smatch m;
    // A failed ASSERT returns from the function, so the groups below are read only from a line
    // that matched.
    ASSERT_TRUE(std::regex_match(line, m, kEntry)) << line;
    EXPECT_EQ(m[1].str(), "info") << line;
    messages.push_back(Unquote(m[2].str()));
  }
  const std::string gone(logger::kTerminalGoneMessage);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), gone), 1) << host.InstallLog();
  std::vector<std::string> progress;
  for (const std::string& m : messages) {
    if (m.starts_with("** ") || m == "Cleaning Dnf/Yum cache") progress.push_back(m);
  }
  EXPECT_THAT(progress, ::testing::ElementsAreArray(ExpectedProgress(sequence)));
  // The report's line must be the last entry, so nothing may be logged after it.
  EXPECT_EQ(messages.back(), "The completion report is also in " + std::string(kReportPath) +
                                 ", readable by root only");
}

std::string ExpectReportKept(const SimHost& host) {
  const Stat st = StatOf(host.Changed(kReportPath));
  EXPECT_EQ(st.type, "file");
  EXPECT_EQ(st.mode, 0600u);
  EXPECT_EQ(st.uid, 0u);
  EXPECT_EQ(st.gid, 0u);
  const std::string report = host.ReadChanged(kReportPath);
  const std::string auth = host.ReadChanged("/usr/local/zelvora/data/zelvora.conf");
  // Two parts of 50 characters, a separator at index 50 and one closing character make 50 + 1 + 50
  // + 1 = 102. The size check keeps both substr calls within the text.
  if (auth.size() == 102) {
    EXPECT_EQ(report, KvmReport(auth.substr(0, 50), auth.substr(51, 50)));
  }
  return report;
}

}  // namespace zelvora::e2e
