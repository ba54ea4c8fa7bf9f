/*
 * Runs the node pre-checks against conditions made on the test host and compares the texts of the
 * failures they return. Busy ports are real loopback listeners, and the package list comes from a
 * shell script named rpm that FakeRpm puts first on PATH. Both last as long as the objects that
 * hold them, so these must outlive the call under test. The memory finding depends on the host:
 * one test computes it, the others look past it.
 */
#include "install/prechecks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "install/checks.h"
#include "logger/logger.h"
#include "support/loopback_listener.h"
#include "support/temp_dir.h"

namespace zelvora::install {
namespace {

// Runs the stand-in programs for real.
proc::HostRunner runner;

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using zelvora::testing::ReadFile;
using zelvora::testing::TempDir;

// The single quote opened here is closed by FakeRpm after the listing, so a listing must not
// contain one itself. Going through '%s' keeps a percent sign in it from being read as a format.
constexpr char kFakeRpmHead[] = "#!/bin/sh\nprintf '%s' '";
// Each package entry ends in a comma so that entries can be joined in whatever order a case wants.
constexpr char kBashPackage[] =
    R"({"name": "bash", "version": "4.4.20", "release": "4.el8", "arch": "x86_64"},)";
constexpr char kMariadbPackage[] =
    R"({"name": "mariadb-server", "version": "10.3.39", "release": "1.el8", "arch": "x86_64"},)";
constexpr char kMysqlPackage[] =
    R"({"name": "mysql-server", "version": "8.0.32", "release": "1.el8", "arch": "x86_64"},)";

// An `rpm` first on PATH that lists the given packages, or fails when told to.
class FakeRpm {
 public:
  explicit FakeRpm(const std::string& listing, bool fail = false)
      : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const std::string script = fail ? "#!/bin/sh\necho 'error: rpmdb open failed' >&2\nexit 1\n"
                                    : kFakeRpmHead + listing + "'\n";
    ::chmod(dir_.WriteFile("rpm", script).c_str(), 0755);
    // The old PATH stays behind the new directory, so programs other than rpm are still found. The
    // change is process-wide.
    setenv("PATH", (dir_.path() + ":" + saved_).c_str(), 1);
  }
  // Runs before the members are destroyed, so PATH stops naming dir_ while dir_ still exists.
  ~FakeRpm() { setenv("PATH", saved_.c_str(), 1); }

 private:
  TempDir dir_;
  std::string saved_;
};

// The returned descriptor is not kept, so the listener is gone when the statement ends and the
// port number it was given is left unused.
std::string FreePort() {
  std::string port;
  testing::LoopbackListener(port);
  return port;
}

std::vector<std::string> Messages(const ErrorList& failures) {
  std::vector<std::string> messages;
  for (const Error& failure : failures) messages.push_back(failure.message());
  return messages;
}

// What the memory check says about this host, which the suites cannot change.
std::vector<std::string> HostMemoryFailure() {
  // The limit has to agree with the one PreChecksMN applies, or a host with memory between the two
  // would make the expected list wrong.
  const Status memory = CheckTotalMemory(1073741824);
  if (memory) return {};
  return {memory.error().message()};
}

std::string BusyPortMessage(const std::string& port) {
  return fmt::format(
      "failed to check TCP port {0} is free: listen tcp :{0}: bind: address already in use", port);
}

TEST(PreChecksMN, ListsEveryFailureInOrder) {
  std::string first;
  std::string second;
  // Held in named variables to the end of the test: a dropped descriptor would free the port, as
  // in FreePort.
  const UniqueFd first_listener = testing::LoopbackListener(first);
  const UniqueFd second_listener = testing::LoopbackListener(second);
  const std::string mariadb_installed =
      "In order to install Zelvora management node please remove RPM-package mariadb-server and "
      "restart the installation";
  const std::string mysql_installed =
      "In order to install Zelvora management node please remove RPM-package mysql-server and "
      "restart the installation";
  struct Case {
    const char* name;
    std::vector<std::string> ports;
    std::string rpm_listing;
    std::vector<std::string> want;  // memory failures of this host are added after the ports
  };
  // Orders are crossed on purpose: ports are given second before first, and rpm lists mysql before
  // mariadb while the findings name mariadb first. FreePort runs while both listeners are open, so
  // it cannot return their ports.
  const Case cases[] = {
      {"both ports busy, in the given order",
       {second, first},
       kBashPackage,
       {BusyPortMessage(second), BusyPortMessage(first)}},
      {"both database engines installed",
       {FreePort()},
       std::string(kMysqlPackage) + kBashPackage + kMariadbPackage,
       {mariadb_installed, mysql_installed}},
      {"one engine, one busy port",
       {first, FreePort()},
       kMysqlPackage,
       {BusyPortMessage(first), mysql_installed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRpm rpm(c.rpm_listing);
    std::vector<std::string> want = c.want;
    // The memory finding comes after the ports and before the packages.
    const std::size_t port_failures =
        std::count_if(c.want.begin(), c.want.end(),
                      [](const std::string& m) { return m.starts_with("failed to check TCP"); });
    const std::vector<std::string> memory = HostMemoryFailure();
    // In the third case port_failures is 1, so a memory finding lands at index 1, between the busy
    // port and mysql-server.
    want.insert(want.begin() + static_cast<long>(port_failures), memory.begin(), memory.end());
    EXPECT_THAT(Messages(PreChecksMN(runner, c.ports)), ElementsAreArray(want));
  }
}

TEST(PreChecksMN, UnreadablePackageListFailsBothPackageChecks) {
  FakeRpm rpm("", /*fail=*/true);
  const std::vector<std::string> messages = Messages(PreChecksMN(runner, {FreePort()}));
  // Stops here on a shorter list, since end() - 2 would then point before its start.
  ASSERT_GE(messages.size(), 2u);
  const std::vector<std::string> last_two(messages.end() - 2, messages.end());
  EXPECT_THAT(last_two[0], ::testing::StartsWith("Failed to check if mariadb-server is installed: "
                                                 "failed to get list of rpm packages"));
  EXPECT_THAT(last_two[1], ::testing::StartsWith("Failed to check if mysql-server is installed: "
                                                 "failed to get list of rpm packages"));
  EXPECT_THAT(ReadFile(logger::Get().log_file_path),
              HasSubstr("Running pre-checks for management node"));
}

TEST(PreChecksKVM, ReportsABusyPortAmongTheHostFindings) {
  std::string port;
  const UniqueFd listener = testing::LoopbackListener(port);
  const std::vector<std::string> messages = Messages(PreChecksKVM(runner, {port}));
  // Counts one message instead of comparing the list, because the other findings vary with the
  // host.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), BusyPortMessage(port)), 1);
  EXPECT_THAT(ReadFile(logger::Get().log_file_path),
              HasSubstr("Running pre-checks for KVM virtualization node"));
}

TEST(PrintPreCheckFailures, WritesTheReportOnStandardOutput) {
  TempDir dir;
  const std::string path = dir.Join("out");
  const int saved = ::dup(1);
  {
    // Descriptor 1 keeps the file open after this one closes at the end of the block.
    const UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ::dup2(out.get(), 1);
  }
  // The report must have reached descriptor 1 when this returns; text still buffered would go to
  // the restored output and be missing from the file.
  PrintPreCheckFailures({Error("first reason"), Error("second reason")});
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_EQ(ReadFile(path),
            "Installation pre-checks were not passed:\n- first reason\n- second reason\n");
}

}  // namespace
}  // namespace zelvora::install
