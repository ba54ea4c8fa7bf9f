/*
 * Writes the host's own address, name and OS version into the panel's database.
 * DbPostInstallationChanges collects the three facts before it sends a statement, so a failed
 * lookup leaves the database as it was, and returns the address to its caller.
 * PostInstallationStatements only builds text, with the facts passed through EscapeLiteral.
 */
#include "db/post_install.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <cerrno>

#include "base/gotext.h"
#include "host/os_release.h"
#include "db/execute.h"
#include "db/literal.h"
#include "host/network.h"
#include "logger/logger.h"

namespace zelvora::db {
namespace {

Result<std::string> Hostname() {
  struct utsname names {};
  // uname gives the kernel's node name, with no name lookup on the network.
  if (::uname(&names) != 0) return Fail(Error::FromErrno(errno));
  return std::string(names.nodename);
}

}  // namespace

std::vector<std::string> PostInstallationStatements(const NodeFacts& facts) {
  return {
      fmt::format("UPDATE nodes SET ip = '{}' WHERE nodeid ='1'", EscapeLiteral(facts.ip)),
      fmt::format("UPDATE nodes SET hostname = '{}' WHERE nodeid ='1'",
                  EscapeLiteral(facts.hostname)),
      "UPDATE configuration SET clienttemplate2 = 'bootstrap'",
      "UPDATE configuration SET clientmobile = '0'",
      fmt::format("UPDATE nodes SET osversion = '{}'", EscapeLiteral(facts.os_version)),
  };
}

Result<std::string> DbPostInstallationChanges() {
  NodeFacts facts;
  auto ip = host::GetOutboundIP();
  // Only the message text is carried over here, while the OS version failure below wraps the error
  // itself.
  if (!ip) return Fail(fmt::format("Failed to get IP-address of the MN: {}", ip.error().message()));
  facts.ip = *ip;
  auto hostname = Hostname();
  if (!hostname) {
    return Fail(fmt::format("Failed to get hostname of the MN: {}", hostname.error().message()));
  }
  facts.hostname = *hostname;
  host::OsReleaseResult release = host::GetOsRelease();
  if (release.error) return WrapFail("Failed to get OS version", *release.error);
  facts.os_version = release.release.version_id;

  // DbExecute opens a connection per statement and no transaction spans them, so a failure leaves
  // the earlier updates in place.
  for (const std::string& statement : PostInstallationStatements(facts)) {
    logger::Get().log.Info(fmt::format("** Executing query: {}", statement));
    if (auto run = DbExecute(statement); !run) {
      return WrapFail(fmt::format("Failed to execute query {}", gotext::Quote(statement)),
                      run.error());
    }
  }
  return facts.ip;
}

}  // namespace zelvora::db
