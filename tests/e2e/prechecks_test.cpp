// The pre-check reports of the real binary: the general suite on unsuitable
// hosts, and the node suites reached through the menu and the command line.
#include <gmock/gmock.h>

#include <functional>

#include "e2e_test.h"
#include "support/event_checks.h"

namespace zelvora::e2e {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Ends in a newline, so this heading plus the reasons joined in order equals a whole printed
// report. Tests that compare line by line have to drop that last character first.
constexpr std::string_view kReportHead = "Installation pre-checks were not passed:\n";
// Like the other reason constants, it carries its own leading dash and closing newline, so reasons
// can be concatenated with nothing between them.
constexpr std::string_view kEol =
    "- CentOS 8 has reached End Of Life (EOL) and is not supported for Zelvora installation. We "
    "recommend using Almalinux 8 instead of CentOS 8.\n";
// The whole map is compared literally, so both the set of supported virtualizations and their
// alphabetical order matter here.
constexpr std::string_view kXen =
    "- systemd-detect-virt detect virtualization type \"xen\" which is not supported, supported "
    "virtualizations are map[kvm:true microsoft:true none:true openvz:true oracle:true "
    "parallels:true qemu:true vmware:true]\n";
constexpr std::string_view kCpanel =
    "- cPanel is found in /usr/local/cpanel on this server. Zelvora can't be installed on the "
    "cPanel server\n";
constexpr std::string_view kDirectAdmin =
    "- DirectAdmin is found in /usr/local/directadmin on this server. Zelvora can't be installed "
    "on the DirectAdmin server\n";

class PreChecksTest : public E2eTest {};

// Runs a table of unsuitable hosts and compares the complete printed report with each, so a
// missing, additional or reordered reason fails the case. Together the rows cover reasons that
// appear side by side, not just one at a time.
TEST_F(PreChecksTest, GeneralSuiteListsEveryReasonInOrder) {
  struct Case {
    std::string name;
    std::function<void(SimHost&)> prepare;
    // The expected reasons alone; the loop puts the heading in front.
    std::string report;
  };
  const std::vector<Case> cases = {
      {"CentOS Linux 8 on xen with cPanel",
       [](SimHost& h) {
         // This system gets the end-of-life text in place of the general "current OS version is
         // not supported" line that the other rows expect.
         h.SetOs(Os::kCentOsLinux8);
         h.AddDir("/usr/local/cpanel");
         h.AddStubRule({.program = "systemd-detect-virt",
                        .args = "",
                        .status = 0,
                        .out = "xen\n",
                        .err = ""});
       },
       std::string(kEol) + std::string(kXen) + std::string(kCpanel)},
      {"AlmaLinux 9, OVH kernel, installed before, DirectAdmin",
       [](SimHost& h) {
         h.SetOs(Os::kAlmaLinux9);
         // The directory made is the www subdirectory, while the reason names its parent,
         // /usr/local/zelvora.
         h.AddDir("/usr/local/zelvora/www");
         h.AddDir("/usr/local/directadmin");
         // The stub prints two newlines after the release, and the expected reason quotes the
         // release with neither, so the output has to be trimmed before it is reported.
         h.AddStubRule({.program = "uname",
                        .args = "-r",
                        .status = 0,
                        .out = "5.15.0-ovh-vps-grsec-zfs-classid\n\n",
                        .err = ""});
       },
       "- the current OS version is not supported: \"AlmaLinux\" \"9.3\"\n"
       "- the OS kernel from the OVH service provider has been detected "
       "\"5.15.0-ovh-vps-grsec-zfs-classid\". This kernel is not supported at the moment. Please "
       "change the kernel to the original one or re-setup the server with the original kernel "
       "using the OVH template\n"
       "- Zelvora is already installed in /usr/local/zelvora\n" +
           std::string(kDirectAdmin)},
      {"Rocky Linux without dnf",
       [](SimHost& h) {
         h.SetOs(Os::kRockyLinux8);
         h.RemovePath("/usr/bin/dnf");
       },
       "- the current OS version is not supported: \"Rocky Linux\" \"8.9\"\n"
       "- Dnf not found. You must install dnf first\n"},
      {"os-release without NAME and VERSION_ID; failing uname and systemd-detect-virt",
       [](SimHost& h) {
         // ID and PLATFORM_ID alone do not identify the system: the report quotes the absent name
         // and version as two empty strings.
         h.SetOsRelease("ID=\"almalinux\"\nPLATFORM_ID=\"platform:el8\"\n");
         // The output contains "-ovh-" but the status is 1. The expected report has no kernel
         // reason, so output of a failed command must not count; the xen answer below is the same
         // case for virtualization.
         h.AddStubRule({.program = "uname", .args = "*", .status = 1, .out = "-ovh-\n", .err = ""});
         h.AddStubRule({.program = "systemd-detect-virt",
                        .args = "*",
                        .status = 1,
                        .out = "xen\n",
                        .err = ""});
       },
       "- the current OS version is not supported: \"\" \"\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each row, instead of the fixture's, keeps directories and stub rules of one
    // case out of the next.
    SimHost host;
    c.prepare(host);
    // A bad profile name is not looked at when the host itself is refused.
    const RunResult r = host.RunInstaller({"--install-by-profile=foo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Printed(r.out), std::string(kReportHead) + c.report);
    EXPECT_EQ(r.err, kBanner);
    EXPECT_THAT(TerminalLog(r.out), ::testing::Contains("INFO Running general system pre-checks"));
  }
}

TEST_F(PreChecksTest, KvmNodeSuiteThroughTheMenu) {
  // The flags include neither vmx nor svm, which yields the first reason; vme is present but must
  // not be taken for either.
  host_.SetCpuinfo("processor\t: 0\nflags\t\t: fpu vme de pse tsc msr pae sse sse2\n\n");
  host_.RemoveProcModules();
  host_.HoldPort(6767);
  // One KiB under the limit: 1048575 * 1024 = 1073740800 bytes, against the required 1073741824.
  host_.SetMemTotalKib(1048575);
  const RunResult r = host_.RunInstaller({}, "1\n");
  EXPECT_EQ(r.status, 1);
  const std::string printed = Printed(r.out);
  // The menu is printed before the report, so the text is cut at the heading. If the heading is
  // missing, find gives npos and substr throws, which fails the test.
  const std::string report = printed.substr(printed.find(kReportHead));
  // ElementsAre fixes the number and order of the lines. Patterns stand where only part of the
  // message is pinned down.
  EXPECT_THAT(Lines(report),
              ElementsAre(std::string(kReportHead.substr(0, kReportHead.size() - 1)),
                          "- virtualization flags 'vmx' or 'svm' not found in /proc/cpuinfo",
                          MatchesRegex("- .*/proc/modules.*"),
                          MatchesRegex("- failed to check TCP port 6767 is free: .+"),
                          "- total memory 1073740800 bytes less than minimum RAM required: "
                          "1073741824 bytes"));
  EXPECT_THAT(TerminalLog(r.out),
              ::testing::Contains("INFO Running pre-checks for KVM virtualization node"));
}

TEST_F(PreChecksTest, MnNodeSuiteThroughTheCommandLine) {
  // The profile is taken from the whole table, whatever the host's distribution.
  host_.SetOs(Os::kCentOsStream8);
  // The two ports are reported in this order, 5656 before 80, though 80 is the lower number.
  host_.HoldPort(5656);
  host_.HoldPort(80);
  // Both packages are present so that the report must list each on its own line instead of
  // stopping at the first.
  host_.AddPackages({"mariadb-server", "mysql-server"});
  host_.SendEvents();
  const RunResult r = host_.RunInstaller(WithEvents({"--install-by-profile", "almalinux-8-mn"}));
  EXPECT_EQ(r.status, 1);
  ExpectEventStream(host_, r);
  const std::vector<nlohmann::json> events = Events(r);
  // An assertion that ends the test, because the checks below index up to events[3].
  ASSERT_EQ(events.size(), 4u) << r.events;
  EXPECT_EQ(events[1].value("suite", ""), "general");
  // The default passed to value is the opposite of what is expected, here and in the checks of
  // "passed" and "resumable" below, so an absent key fails instead of passing unnoticed.
  EXPECT_TRUE(events[1].value("passed", false));
  EXPECT_EQ(events[2].value("suite", ""), "node");
  EXPECT_FALSE(events[2].value("passed", true));
  // Two ports and two packages make four failures, which puts the first package at index 2. Event
  // texts lack the dash that the printed report adds.
  ASSERT_EQ(events[2]["failures"].size(), 4u);
  EXPECT_EQ(events[2]["failures"][2],
            "In order to install Zelvora management node please remove RPM-package "
            "mariadb-server and restart the installation");
  EXPECT_EQ(events[3].value("outcome", ""), "refused");
  EXPECT_EQ(events[3].value("error_code", ""), "refused");
  EXPECT_FALSE(events[3].value("resumable", true)) << "nothing was started to resume";
  // Nothing recorded: a refusal starts no journal. The journal is root's alone.
  const RunResult status = host_.RunInstaller({"-status"});
  EXPECT_EQ(status.status, 5) << status.out << status.err;
  EXPECT_EQ(nlohmann::json::parse(status.out, nullptr, false).value("state", ""), "none");
  // The journal is written by hand so that it exists: without one, -status ends with 5, and the
  // next check would not show that reading was denied.
  host_.AddFile("/var/lib/zelvora-installer/journal",
                "zelvora-installer journal 1\nversion 1.0.0\nprofile almalinux-8-mn\n", 0600);
  // The binary is started through setpriv with another user and group and no supplementary groups,
  // so mode 0600 shuts it out of the journal.
  const RunResult without_root = host_.Run({"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", ZELVORA_INSTALLER_BINARY, "-status"});
  EXPECT_EQ(without_root.status, 1) << without_root.out << without_root.err;
  EXPECT_EQ(without_root.out, "");
  EXPECT_THAT(without_root.err, HasSubstr("Cannot read the installation journal: "));
  const std::string printed = Printed(r.out);
  // Naming the profile on the command line must bypass the menu.
  EXPECT_THAT(printed, ::testing::Not(HasSubstr("Please select")));
  const std::string report = printed.substr(printed.find(kReportHead));
  EXPECT_THAT(Lines(report),
              ElementsAre(std::string(kReportHead.substr(0, kReportHead.size() - 1)),
                          MatchesRegex("- failed to check TCP port 5656 is free: .+"),
                          MatchesRegex("- failed to check TCP port 80 is free: .+"),
                          "- In order to install Zelvora management node please remove "
                          "RPM-package mariadb-server and restart the installation",
                          "- In order to install Zelvora management node please remove "
                          "RPM-package mysql-server and restart the installation"));
  // The installed packages must be asked of rpm itself; the anchor ties the match to the start of
  // a recorded call.
  EXPECT_THAT(host_.Calls(), ::testing::Contains(ContainsRegex("^rpm -qa --qf ")));
}

}  // namespace
}  // namespace zelvora::e2e
