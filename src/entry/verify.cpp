/*
 * Compares the host with the receipt of its installation and gives the result as text, events and
 * an exit status. CheckAgainstReceipt first passes three gates in order: no run holds the lock,
 * the receipt can be read, and its profile fits the host. A failed gate returns only an error
 * text; after the last one CheckNode does the comparison. VerifyNode supplies the host's paths and
 * prints whichever text was filled.
 */
#include "entry/verify.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/output.h"
#include "entry/run_lock.h"
#include "host/os_release.h"
#include "install/events.h"
#include "install/identity.h"
#include "install/node_check.h"
#include "install/profiles.h"
#include "install/receipt.h"
#include "logger/logger.h"

namespace zelvora::entry {
namespace {

// Every refusal but the one for a running installation keeps the default status, so a missing,
// unreadable or misfitting receipt differs only in its message.
VerifyOutcome Refused(std::string why, int status = kVerifyNoReceipt) {
  return {.err = fmt::format("Cannot verify the node: {}\n", why), .exit_status = status};
}

// Whether the host's os-release lets the receipt's profile install this host;
// the reason when not.
std::optional<std::string> ProfileMisfit(const install::Receipt& receipt,
                                         const std::string& os_release) {
  // An os-release that cannot be read is itself a reason to refuse. A failed profile lookup ends
  // in the same message as a lookup without a match.
  const host::OsReleaseResult release = host::ReadOsRelease(os_release);
  if (release.error) return release.error->message();
  auto fitting = install::GetCurrentOsProfiles(release.release.name, release.release.version_id);
  if (fitting && std::any_of(fitting->begin(), fitting->end(), [&](const install::OsProfile& p) {
        return p.profile_tech_name == receipt.profile;
      })) {
    return std::nullopt;
  }
  return fmt::format("the receipt is of profile {}, which does not fit this host ({} {})",
                     receipt.profile, release.release.name, release.release.version_id);
}

}  // namespace

VerifyOutcome CheckAgainstReceipt(proc::Runner& runner, const VerifyPlaces& places) {
  // Asked before the receipt is opened, so that a run in progress gives kVerifyRunning whatever
  // state the receipt is in.
  if (RunLockHeld(places.run_lock)) {
    return Refused("an installation is running; verify once it has ended", kVerifyRunning);
  }
  auto receipt = install::ReadReceipt(places.receipt);
  if (!receipt) {
    if (receipt.error().Is(ErrorKind::kNotExist)) {
      return Refused(
          fmt::format("there is no receipt at {}; an installation writes it when it completes",
                      places.receipt));
    }
    return Refused(receipt.error().message());
  }
  if (const auto misfit = ProfileMisfit(*receipt, places.os_release)) return Refused(*misfit);
  install::NodeState state{.runner = runner, .root = places.root};
  const install::NodeCheck check = install::CheckNode(*receipt, state);
  // The status is settled before the loop because the closing event carries it too.
  VerifyOutcome outcome{.exit_status = check.Drifted() ? kVerifyDrifted : kVerifyMatches};
  // Each finding goes to the text and to the events in the same order; the closing event follows
  // the last of them.
  for (const install::Finding& finding : check.findings) {
    outcome.out += finding.Line() + "\n";
    install::EmitFinding(finding);
  }
  outcome.out += check.Summary() + "\n";
  install::EmitVerifyEnd(check, outcome.exit_status);
  return outcome;
}

// The log level is not put back afterwards, so code added after this call in the same process
// would log under it too.
int VerifyNode(proc::Runner& runner) {
  // The findings are the report: the runner's lines about each query stay
  // off the terminal, and no log file is opened.
  logger::Get().log.SetLevel(logger::Level::kFatal);
  const VerifyOutcome outcome =
      CheckAgainstReceipt(runner, {.receipt = std::string(install::kReceiptFile),
                                   .root = "",
                                   .os_release = host::kOsReleasePath,
                                   .run_lock = std::string(kRunLockPath)});
  WriteOut(outcome.out);
  WriteErr(outcome.err);
  return outcome.exit_status;
}

}  // namespace zelvora::entry
