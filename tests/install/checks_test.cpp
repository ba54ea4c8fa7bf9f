/*
 * Tests the installer's host checks at two levels. The rule functions are fed ready-made results,
 * such as a read os-release, a program's output or the text of a proc file, so their verdicts
 * don't depend on the machine. The checks themselves then run for real against fake scripts on
 * PATH, loopback sockets, this host's memory and a forked child with another user id. Most tests
 * walk a table of cases and flatten the returned Status with Outcome, so an empty string means a
 * pass and anything else must match the message exactly. Checks that start a program share one
 * runner, and a FakePrograms object must be alive while they run.
 */
#include "install/checks.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "logger/logger.h"
#include "support/loopback_listener.h"
#include "support/temp_dir.h"

namespace zelvora::install {
namespace {

// Runs the stand-in programs for real.
proc::HostRunner runner;

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

// Expected for CentOS Linux 9 as well as 8, although the text speaks of version 8 alone.
constexpr char kCentOsEol[] =
    "CentOS 8 has reached End Of Life (EOL) and is not supported for Zelvora installation. We "
    "recommend using Almalinux 8 instead of CentOS 8.";
// The supported types as the message prints them, in alphabetical order. A type added to the check
// changes this text in each refusal that quotes it.
constexpr char kVirtSet[] =
    "map[kvm:true microsoft:true none:true openvz:true oracle:true parallels:true qemu:true "
    "vmware:true]";

// "" for a pass, else the failure's message.
std::string Outcome(const Status& status) { return status ? "" : status.error().message(); }

// Text and Failed build the two states of a Result, so a case table can hold a successful run and
// a failed one side by side without starting a program.
Result<std::string> Text(std::string text) { return text; }
Result<std::string> Failed(std::string message) { return std::unexpected(Error(message)); }

// The entry of a message in the installation log, without its time stamp.
std::string LogEntry(std::string_view message) {
  // The logger formats the line itself, so the expectation follows its format. Cutting at "
  // level=" drops the time, which can't be predicted; if the format lost that field, find would
  // return npos and substr would throw.
  const std::string line = logger::FileLine(logger::Level::kInfo, {}, message);
  return line.substr(line.find(" level="));
}

// Puts a directory of fake programs first on PATH for the life of the object.
class FakePrograms {
 public:
  // getenv returns null for an unset variable, and a std::string must not be built from null,
  // hence the test before the copy.
  FakePrograms() : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    // The directory goes in front so that a fake hides the real program of the same name, while
    // the old entries stay behind it for everything else.
    setenv("PATH", (dir_.path() + ":" + saved_).c_str(), 1);
  }
  // Runs before the members are destroyed, so PATH stops naming the directory while dir_ still
  // exists. PATH belongs to the whole process, so objects that overlap must be destroyed in
  // reverse order of creation.
  ~FakePrograms() { setenv("PATH", saved_.c_str(), 1); }
  // The file needs its execute bits before it can be started by name. Adding a name a second time
  // replaces the earlier script, which the package list test relies on.
  void Add(std::string_view name, std::string_view script) {
    const std::string path = dir_.WriteFile(name, script);
    ::chmod(path.c_str(), 0755);
  }

 private:
  TempDir dir_;
  std::string saved_;
};

TEST(OsSupportedRule, WalksTheProfileTable) {
  struct Case {
    const char* name;
    const char* version;
    const char* want;
  };
  // Names are compared with case, so "almalinux" is refused where "AlmaLinux" passes. An empty
  // version fits no range and is refused like an unknown system, with the empty quotes kept in the
  // message.
  const Case cases[] = {
      {"CentOS Linux", "8", kCentOsEol},
      {"CentOS Linux", "9", kCentOsEol},
      {"AlmaLinux", "9", R"(the current OS version is not supported: "AlmaLinux" "9")"},
      {"AlmaLinux", "8.6", ""},
      {"AlmaLinux", "8.10", ""},
      {"CentOS Stream", "8", ""},
      {"almalinux", "8", R"(the current OS version is not supported: "almalinux" "8")"},
      {"AlmaLinux", "", R"(the current OS version is not supported: "AlmaLinux" "")"},
      {"Debian GNU/Linux", "12",
       R"(the current OS version is not supported: "Debian GNU/Linux" "12")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.version);
    // The empty second member says that reading the release file succeeded; an error there would
    // be reported instead of the table's verdict.
    const host::OsReleaseResult read{{c.name, c.version}, std::nullopt};
    EXPECT_EQ(Outcome(OsSupportedRule(read, SupportedOsProfiles())), c.want);
  }
}

// For "Os" "8" the second row fits and has no end-of-life text, yet the third row's message is
// wanted, so the rule can't stop at the first fit. Version "7" lies outside 8 to 8.99 and still
// gets that message: an end-of-life row is matched by name alone. The "Other" row shows that a
// different name's message isn't picked up.
TEST(OsSupportedRule, EndOfLifeRowRefusesEvenAfterAFittingRow) {
  auto row = [](std::string name, std::string eol) {
    return OsProfile{.os_name = name,
                     .min_version = "8",
                     .max_version = "8.99",
                     .profile_tech_name = "x",
                     .profile_display_name = "x",
                     .eol_message = eol,
                     .sequence = {}};
  };
  const std::vector<OsProfile> table = {row("Other", "other gone"), row("Os", ""),
                                        row("Os", "Os is gone")};
  const host::OsReleaseResult read{{"Os", "8"}, std::nullopt};
  EXPECT_EQ(Outcome(OsSupportedRule(read, table)), "Os is gone");
  const host::OsReleaseResult other_version{{"Os", "7"}, std::nullopt};
  EXPECT_EQ(Outcome(OsSupportedRule(other_version, table)), "Os is gone");
}

TEST(OsSupportedRule, LogsDetectedOsBeforeTestingTheRead) {
  // The name and version are empty because the read failed. Finding them logged as two empty
  // quotes shows that the log entry is written before the error is returned.
  const host::OsReleaseResult read{{}, Error::FromErrno(ENOENT, "open", "/etc/os-release")};
  EXPECT_EQ(Outcome(OsSupportedRule(read, SupportedOsProfiles())),
            "failed to read the OS release version: open /etc/os-release: no such file or "
            "directory");
  EXPECT_THAT(ReadFile(logger::Get().log_file_path), HasSubstr(LogEntry(R"(Detected OS: "" "")")));

  const host::OsReleaseResult alma{{"AlmaLinux", "8.6"}, std::nullopt};
  EXPECT_TRUE(OsSupportedRule(alma, SupportedOsProfiles()));
  EXPECT_THAT(ReadFile(logger::Get().log_file_path),
              HasSubstr(LogEntry(R"(Detected OS: "AlmaLinux" "8.6")")));
}

TEST(KernelSupportedRule, RefusesOvhKernels) {
  struct Case {
    const char* name;
    Result<std::string> output;
    const char* want;
  };
  // The cases keep a bare pointer into this string, so it has to be declared before the table and
  // outlive it.
  const std::string ovh_message =
      "the OS kernel from the OVH service provider has been detected \"4.18.0-ovh-1\". This "
      "kernel is not supported at the moment. Please change the kernel to the original one or "
      "re-setup the server with the original kernel using the OVH template";
  // Trailing newlines are dropped before the release is quoted in the message. A failed run
  // passes, since an unknown kernel is no ground for refusal, and "ovh" counts only with its
  // dashes, so "4.18.0.ovh" passes.
  const Case cases[] = {
      {"original kernel", Text("4.18.0-425.el8.x86_64\n"), ""},
      {"ovh kernel, newlines dropped", Text("4.18.0-ovh-1\n\n\n"), ovh_message.c_str()},
      {"failed run", Failed("exit status 1"), ""},
      {"ovh without dashes", Text("4.18.0.ovh\n"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(KernelSupportedRule(c.output)), c.want);
  }
}

TEST(VirtualizationSupportedRule, AcceptsTheKnownTypes) {
  struct Case {
    const char* name;
    Result<std::string> output;
    std::string want;
  };
  const std::string xen = std::string(
                              "systemd-detect-virt detect virtualization type \"xen\" which is "
                              "not supported, supported virtualizations are ") +
                          kVirtSet;
  // Newlines are stripped at both ends before the lookup, which is case-sensitive. Output of blank
  // lines alone leaves an empty type and is refused, whereas a failed run passes: the two must not
  // be confused.
  const Case cases[] = {
      {"kvm", Text("kvm\n"), ""},
      {"none", Text("none\n"), ""},
      {"newlines on both ends", Text("\n\nvmware\n\n"), ""},
      {"xen", Text("xen\n"), xen},
      {"xen among newlines", Text("\nxen\n\n"), xen},
      {"blank lines only", Text("\n\n"),
       std::string("systemd-detect-virt detect virtualization type \"\" which is not supported, "
                   "supported virtualizations are ") +
           kVirtSet},
      {"case matters", Text("KVM\n"),
       std::string("systemd-detect-virt detect virtualization type \"KVM\" which is not "
                   "supported, supported virtualizations are ") +
           kVirtSet},
      {"failed run", Failed("exit status 1"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(VirtualizationSupportedRule(c.output)), c.want);
  }
}

TEST(ProcTextRules, SearchTheWholeText) {
  constexpr char kNoFlags[] = "virtualization flags 'vmx' or 'svm' not found in /proc/cpuinfo";
  constexpr char kNoModules[] = "kvm modules 'kvm_intel' or 'kvm_amd' not found in /proc/modules";
  const char* open_error = "open /proc/cpuinfo: no such file or directory";
  struct Case {
    const char* name;
    Status (*rule)(const Result<std::string>&);
    Result<std::string> text;
    const char* want;
  };
  // Either word of a pair is enough, and a bare "kvm" module is not. Unlike the kernel and
  // virtualization rules, a failed read here refuses, passing on its error text unchanged.
  const Case cases[] = {
      {"vmx", VirtualizationAvailableRule, Text("flags\t\t: fpu vmx sse\n"), ""},
      {"svm only", VirtualizationAvailableRule, Text("flags\t\t: fpu svm sse\n"), ""},
      {"empty cpuinfo", VirtualizationAvailableRule, Text(""), kNoFlags},
      {"no flags", VirtualizationAvailableRule, Text("flags\t\t: fpu sse\n"), kNoFlags},
      {"unreadable cpuinfo", VirtualizationAvailableRule, Failed(open_error), open_error},
      {"kvm_intel", KvmModulesRule, Text("kvm_intel 372736 0 - Live 0x0\n"), ""},
      {"kvm_amd only", KvmModulesRule, Text("kvm_amd 155648 0 - Live 0x0\n"), ""},
      {"kvm alone", KvmModulesRule, Text("kvm 1032192 1 kvm_x, Live 0x0\n"), kNoModules},
      {"empty modules", KvmModulesRule, Text(""), kNoModules},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(c.rule(c.text)), c.want);
  }
}

TEST(TotalMemoryFromMeminfo, ReadsMemTotalInKibibytes) {
  struct Case {
    const char* name;
    const char* meminfo;
    std::uint64_t want_bytes;
    const char* want_error;
  };
  // The kB figure is multiplied by 1024: 24683588 kB gives 25275994112 bytes. The largest figure
  // that fits is 18014398509481983, or 2^54 - 1, giving 2^64 - 1024; one more would reach 2^64 and
  // is refused rather than wrapped. A figure too long for 64 bits by itself gets the same message,
  // while a negative or absent one makes the line unreadable.
  const Case cases[] = {
      {"usual", "MemTotal:       24683588 kB\nMemFree:        23636244 kB\n", 25275994112ULL, ""},
      {"one GiB", "MemFree: 5 kB\nMemTotal: 1048576 kB\n", 1073741824ULL, ""},
      {"largest", "MemTotal: 18014398509481983 kB", 18446744073709550592ULL, ""},
      {"missing", "MemFree:        23636244 kB\n", 0,
       "failed to query total memory: no MemTotal line in /proc/meminfo"},
      {"empty", "", 0, "failed to query total memory: no MemTotal line in /proc/meminfo"},
      {"not a number", "MemTotal:       lots kB\n", 0,
       R"(failed to query total memory: unreadable MemTotal line "MemTotal:       lots kB" in /proc/meminfo)"},
      {"negative", "MemTotal: -5 kB\n", 0,
       R"(failed to query total memory: unreadable MemTotal line "MemTotal: -5 kB" in /proc/meminfo)"},
      {"no value", "MemTotal:\n", 0,
       R"(failed to query total memory: unreadable MemTotal line "MemTotal:" in /proc/meminfo)"},
      {"bytes overflow", "MemTotal: 18014398509481984 kB\n", 0,
       "failed to query total memory: MemTotal of 18014398509481984 kB in /proc/meminfo is "
       "beyond a 64-bit byte count"},
      {"value overflow", "MemTotal: 99999999999999999999999 kB\n", 0,
       "failed to query total memory: MemTotal of 99999999999999999999999 kB in /proc/meminfo "
       "is beyond a 64-bit byte count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::uint64_t> total = TotalMemoryFromMeminfo(c.meminfo);
    EXPECT_EQ(total ? "" : total.error().message(), c.want_error);
    // A failed case falls back to 0, which its row lists as the wanted byte count.
    EXPECT_EQ(total.value_or(0), c.want_bytes);
  }
}

TEST(TotalMemoryRule, ComparesWithTheMinimum) {
  struct Case {
    const char* name;
    Result<std::uint64_t> total;
    const char* want;
  };
  // The minimum is inclusive: 1073741824 bytes pass and one byte less is refused. A failed query
  // keeps its own message and is never compared.
  const Case cases[] = {
      {"exactly 1 GiB", 1073741824ULL, ""},
      {"one byte below", 1073741823ULL,
       "total memory 1073741823 bytes less than minimum RAM required: 1073741824 bytes"},
      {"failed query", std::unexpected(Error("open /proc/meminfo: permission denied")),
       "open /proc/meminfo: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(TotalMemoryRule(c.total, 1073741824ULL)), c.want);
  }
}

TEST(CheckTotalMemory, ReadsThisHost) {
  // No unsigned total is below 0, so this passes on any host whose memory can be read. UINT64_MAX
  // is out of reach, as the largest total accepted from meminfo is 2^64 - 1024. Only the start of
  // the message is compared because the byte count depends on the host.
  EXPECT_TRUE(CheckTotalMemory(0));
  EXPECT_THAT(Outcome(CheckTotalMemory(UINT64_MAX)), StartsWith("total memory "));
}

TEST(CheckFreePorts, ReportsTheFirstBusyPort) {
  std::string b;
  // The descriptor needs a name that lives to the end of the test; a discarded one would close at
  // once and free the port, as happens for f below.
  const UniqueFd listener = testing::LoopbackListener(b);
  std::string f;
  testing::LoopbackListener(f);  // closed at once: the port is free again
  const std::string busy_message = fmt::format(
      "failed to check TCP port {0} is free: listen tcp :{0}: bind: address already in use", b);
  struct Case {
    const char* name;
    std::vector<std::string> ports;
    std::string want;
  };
  // Listing f twice would fail on the second try if the first probe kept its socket. In {f, b,
  // "abc"} the message is the one for b, so ports are tried in order and the first failure ends
  // the check. Text that isn't a number is treated as an unknown service name, while 70000 and -1
  // are numbers outside the port range.
  const Case cases[] = {
      {"empty list", {}, ""},
      {"free port", {f}, ""},
      {"free port twice: nothing stays open", {f, f}, ""},
      {"busy port", {b}, busy_message},
      {"later ports are not tried", {f, b, "abc"}, busy_message},
      {"not a number",
       {"abc"},
       "failed to check TCP port abc is free: listen tcp: lookup tcp/abc: unknown port"},
      {"out of range",
       {"70000"},
       "failed to check TCP port 70000 is free: listen tcp: address 70000: invalid port"},
      {"negative",
       {"-1"},
       "failed to check TCP port -1 is free: listen tcp: address -1: invalid port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(CheckFreePorts(c.ports)), c.want);
  }
}

TEST(CheckDbEngineInstalled, AsksThePackageList) {
  FakePrograms programs;
  // The script prints one JSON object per package, with a comma after the last one too, so the
  // parser has to cope with the trailing comma.
  programs.Add("rpm",
               "#!/bin/sh\n"
               "printf '%s' '{\"name\": \"mariadb-server\", \"version\": \"10.3.39\", \"release\": "
               "\"1.el8\", \"arch\": \"x86_64\"},{\"name\": \"bash\", \"version\": \"4.4\", "
               "\"release\": \"1.el8\", \"arch\": \"x86_64\"},'\n");
  EXPECT_EQ(Outcome(CheckDbEngineInstalled(runner, "mariadb-server")),
            "In order to install Zelvora management node please remove RPM-package "
            "mariadb-server and restart the installation");
  EXPECT_TRUE(CheckDbEngineInstalled(runner, "mysql-server"));
  // "mariadb" passes although "mariadb-server" is listed: the whole package name must match, not
  // its beginning.
  EXPECT_TRUE(CheckDbEngineInstalled(runner, "mariadb"));

  // A package list that can't be read refuses the installation, unlike a failing uname or
  // systemd-detect-virt.
  programs.Add("rpm", "#!/bin/sh\nexit 1\n");
  EXPECT_THAT(Outcome(CheckDbEngineInstalled(runner, "mysql-server")),
              StartsWith("Failed to check if mysql-server is installed: failed to get list of rpm "
                         "packages"));
}

TEST(ReportingPrograms, FakeUnameAndSystemdDetectVirt) {
  struct Case {
    const char* name;
    const char* program;
    const char* script;
    Status (*check)(proc::Runner&);
    std::string want;
  };
  // The doubled backslashes leave \n for the shell's printf to turn into newlines. The failing
  // scripts first print a value that would be refused, "xen" or an OVH release, so their pass
  // shows that the output of a failed run is ignored.
  const Case cases[] = {
      {"virt among newlines", "systemd-detect-virt", "#!/bin/sh\nprintf '\\n\\nkvm\\n\\n'\n",
       CheckVirtualizationSupported, ""},
      {"virt blank lines", "systemd-detect-virt", "#!/bin/sh\nprintf '\\n\\n'\n",
       CheckVirtualizationSupported,
       std::string("systemd-detect-virt detect virtualization type \"\" which is not supported, "
                   "supported virtualizations are ") +
           kVirtSet},
      {"virt failing", "systemd-detect-virt", "#!/bin/sh\necho xen\nexit 1\n",
       CheckVirtualizationSupported, ""},
      {"uname trailing newlines", "uname", "#!/bin/sh\nprintf '5.4.0-ovh-vps\\n\\n\\n'\n",
       CheckKernelSupported,
       "the OS kernel from the OVH service provider has been detected \"5.4.0-ovh-vps\". This "
       "kernel is not supported at the moment. Please change the kernel to the original one or "
       "re-setup the server with the original kernel using the OVH template"},
      {"uname failing", "uname", "#!/bin/sh\necho 5.4.0-ovh-vps\nexit 2\n", CheckKernelSupported,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made afresh for each case, so one case's fake program can't answer in the next.
    FakePrograms programs;
    programs.Add(c.program, c.script);
    EXPECT_EQ(Outcome(c.check(runner)), c.want);
  }
}

TEST(CheckIsRoot, LooksAtTheRealUserId) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set a real user id of 1000";
  EXPECT_TRUE(CheckIsRoot());
  // The user id is changed in a child process, leaving the test process as root for the tests that
  // follow. A failed expectation in the child wouldn't reach the parent, so the verdict travels as
  // the exit code: 0 for the right refusal, 1 for any other result, 2 if the ids couldn't be set.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the real id becomes 1000; the effective and saved ids stay 0. A check that looked at
    // the effective id would still see root and pass. Leaving through _exit skips the exit
    // handlers and stream buffers inherited from the parent.
    if (::setresuid(1000, 0, 0) != 0) ::_exit(2);
    const Status status = CheckIsRoot();
    const bool refused =
        !status && status.error().message() == "the installer was executed under a non-root user";
    ::_exit(refused ? 0 : 1);
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  // The exit code has a meaning only if the child ended normally, so this is asserted before it is
  // read.
  ASSERT_TRUE(WIFEXITED(wait_status));
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
}

}  // namespace
}  // namespace zelvora::install
