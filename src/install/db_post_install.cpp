/*
 * Gathers three facts about the machine and stores them in the panel's database along with two
 * fixed client-area settings. The facts come first and the session second, so a fact that cannot
 * be read ends the step before the database is touched. The statements then run in list order
 * until one fails.
 */
#include "install/db_post_install.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <cerrno>

#include "base/gotext.h"
#include "host/network.h"
#include "host/os_release.h"
#include "logger/logger.h"

namespace zelvora::install {
namespace {

// The name is the kernel's own, from uname, with no resolver lookup, so it is short or fully
// qualified just as the host was set up.
Result<std::string> Hostname() {
  struct utsname names {};
  if (::uname(&names) != 0) return Fail(Error::FromErrno(errno));
  return std::string(names.nodename);
}

}  // namespace

std::vector<std::string> PostInstallationStatements(const db::Session& session,
                                                    const NodeFacts& facts) {
  // An UPDATE that matches no row still succeeds, so the node's row and the configuration row must
  // exist before this step.
  return {
      fmt::format("UPDATE nodes SET ip = '{}' WHERE nodeid ='1'", session.Escape(facts.ip)),
      fmt::format("UPDATE nodes SET hostname = '{}' WHERE nodeid ='1'",
                  session.Escape(facts.hostname)),
      "UPDATE configuration SET clienttemplate2 = 'bootstrap'",
      "UPDATE configuration SET clientmobile = '0'",
      fmt::format("UPDATE nodes SET osversion = '{}'", session.Escape(facts.os_version)),
  };
}

Result<std::string> DbPostInstallationChanges(const NodeState& state) {
  NodeFacts facts;
  auto ip = host::GetOutboundIP();
  if (!ip) return Fail(fmt::format("Failed to get IP-address of the MN: {}", ip.error().message()));
  facts.ip = *ip;
  auto hostname = Hostname();
  if (!hostname) {
    return Fail(fmt::format("Failed to get hostname of the MN: {}", hostname.error().message()));
  }
  facts.hostname = *hostname;
  // This reader hands its error back inside the result, so the check differs from the two above.
  host::OsReleaseResult release = host::ReadOsRelease(state.Path(host::kOsReleasePath));
  if (release.error) return WrapFail("Failed to get OS version", *release.error);
  facts.os_version = release.release.version_id;

  // The statements' values are escaped for the session, so it opens first;
  // when it cannot, no statement has run and its own message says why.
  auto session = db::OpenPanelSession(state.database, state.root);
  if (!session) return Fail(session.error());
  for (const std::string& statement : PostInstallationStatements(*session, facts)) {
    logger::Get().log.Info(fmt::format("** Executing query: {}", statement));
    // The first failure returns at once, and the statements after it are not run.
    if (auto run = session->Execute(statement); !run) {
      return WrapFail(fmt::format("Failed to execute query {}", gotext::Quote(statement)),
                      run.error());
    }
  }
  return facts.ip;
}

}  // namespace zelvora::install
