// The checks that ask a host program, through a recording runner: the exact
// call, and for each answer the check's result text. The pre-check suites
// take their findings from the same answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "install/checks.h"
#include "install/prechecks.h"
#include "support/loopback_listener.h"
#include "support/recording_runner.h"
#include "support/step_calls.h"

namespace zelvora::install {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::Failed;
using testing::Installed;
using testing::kBoom;
using testing::kRpmLine;
using testing::RecordingRunner;
using testing::Reply;

std::string Outcome(const Status& status) { return status ? "" : status.error().message(); }

std::string OvhKernel(const std::string& release) {
  return "the OS kernel from the OVH service provider has been detected \"" + release +
         "\". This kernel is not supported at the moment. Please change the kernel to the "
         "original one or re-setup the server with the original kernel using the OVH template";
}

std::string UnsupportedVirt(const std::string& type) {
  return "systemd-detect-virt detect virtualization type \"" + type +
         "\" which is not supported, supported virtualizations are map[kvm:true microsoft:true "
         "none:true openvz:true oracle:true parallels:true qemu:true vmware:true]";
}

std::string EngineInstalled(const std::string& package) {
  return "In order to install Zelvora management node please remove RPM-package " + package +
         " and restart the installation";
}

const std::string kUname = "uname -r";
// A program run without arguments: its name and one blank.
const std::string kDetectVirt = "systemd-detect-virt ";

TEST(RecordedChecksTest, AnswersMakeTheResult) {
  const auto mariadb = [](proc::Runner& runner) {
    return CheckDbEngineInstalled(runner, "mariadb-server");
  };
  struct Case {
    const char* name;
    std::function<Status(proc::Runner&)> check;
    std::string line;
    Reply reply;
    std::string want;
  };
  const Case cases[] = {
      {"original kernel", CheckKernelSupported, kUname, {0, "4.18.0-425.el8.x86_64\n", ""}, ""},
      {"OVH kernel",
       CheckKernelSupported,
       kUname,
       {0, "4.18.0-ovh-vps\n\n", ""},
       OvhKernel("4.18.0-ovh-vps")},
      // A kernel that cannot be asked about is not refused.
      {"uname fails", CheckKernelSupported, kUname, {1, "4.18.0-ovh-vps\n", ""}, ""},
      {"kvm guest", CheckVirtualizationSupported, kDetectVirt, {0, "kvm\n", ""}, ""},
      {"bare metal", CheckVirtualizationSupported, kDetectVirt, {0, "none\n", ""}, ""},
      {"xen guest",
       CheckVirtualizationSupported,
       kDetectVirt,
       {0, "xen\n", ""},
       UnsupportedVirt("xen")},
      // systemd-detect-virt exits 1 where it finds nothing; that passes too.
      {"detection fails", CheckVirtualizationSupported, kDetectVirt, {1, "xen\n", ""}, ""},
      {"engine installed", mariadb, kRpmLine, Installed({"bash", "mariadb-server"}),
       EngineInstalled("mariadb-server")},
      {"another engine installed", mariadb, kRpmLine,
       Installed({"mariadb-server-utils", "mysql-server"}), ""},
      {"package list unreadable", mariadb, kRpmLine, kBoom,
       "Failed to check if mariadb-server is installed: failed to get list of rpm packages: " +
           Failed(kRpmLine)},
      {"package list empty",
       mariadb,
       kRpmLine,
       {0, "", ""},
       "Failed to check if mariadb-server is installed: failed to get list of rpm packages: zero "
       "packages returned from rpm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRunner runner;
    runner.On(c.line, c.reply);
    EXPECT_EQ(Outcome(c.check(runner)), c.want);
    EXPECT_THAT(runner.Lines(), ElementsAre(c.line));
  }
}

std::vector<std::string> Messages(const ErrorList& failures) {
  std::vector<std::string> messages;
  for (const Error& failure : failures) messages.push_back(failure.message());
  return messages;
}

TEST(RecordedChecksTest, SuitesAskTheirPrograms) {
  // The general suite asks the kernel, then the virtualization; the other
  // checks look at this host's files, whatever they find.
  RecordingRunner general;
  general.On(kUname, {0, "5.4.0-ovh-1\n", ""});
  general.On(kDetectVirt, {0, "xen\n", ""});
  const std::vector<std::string> found = Messages(PreChecksGeneral(general));
  EXPECT_THAT(general.Lines(), ElementsAre(kUname, kDetectVirt));
  EXPECT_THAT(found, Contains(OvhKernel("5.4.0-ovh-1")));
  EXPECT_THAT(found, Contains(UnsupportedVirt("xen")));

  // The management node's suite asks rpm once per database engine and
  // reports each one installed.
  std::string port;
  testing::LoopbackListener(port);
  RecordingRunner mn;
  mn.On(kRpmLine, Installed({"mysql-server", "mariadb-server"}));
  const std::vector<std::string> engines = {EngineInstalled("mariadb-server"),
                                            EngineInstalled("mysql-server")};
  const std::vector<std::string> reported = Messages(PreChecksMN(mn, {port}));
  EXPECT_THAT(mn.Lines(), ElementsAre(kRpmLine, kRpmLine));
  ASSERT_GE(reported.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(reported.end() - 2, reported.end()), engines);

  // The compute node's suite runs nothing.
  RecordingRunner kvm;
  PreChecksKVM(kvm, {port});
  EXPECT_TRUE(kvm.Lines().empty());
}

}  // namespace
}  // namespace zelvora::install
