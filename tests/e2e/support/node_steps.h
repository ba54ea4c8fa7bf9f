// What each step of a node installation does on a fresh simulated host of its
// distribution, written down independently of the installer: its progress
// lines, and each host program it runs with what the step says when that call
// fails. The end-to-end cases join these along the installer's own
// sequence tables (install/sequences.h): the calls of a whole installation in
// order, and one fault case per call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/sequence_runner.h"
#include "simhost/host_case.h"

namespace zelvora::e2e {

// How a failing call is answered: status 1 and this on standard error.
inline constexpr std::string_view kRefusal = "refused\n";
// Stands for a generated secret among a call's arguments (the database
// password given to mysqladmin): calls are compared with it masked.
inline constexpr std::string_view kSecretArg = "******";

struct StepCall {
  std::string program;  // the stub's name for it ("dnf", "systemctl", "update", ...)
  std::string args;     // its arguments joined by single blanks
  // The step's own message when the call is answered with kRefusal. For a
  // service start or restart the units' journal stands between `message` and
  // `after_journal` (its lines carry times).
  std::string message;
  std::string after_journal;
  std::string journal_call;  // the journalctl call that a failed start or restart adds

  std::string Call() const {
    return args.empty() && program != "update" ? program : program + " " + args;
  }
  // The stub rule's pattern that matches this call and no other.
  std::string Pattern() const;
};

// What a management node stores about itself, as the progress lines of its
// last database step show it.
struct NodeFacts {
  std::string ip = "192.0.2.10";
  std::string hostname = "node1.simhost.test";
  std::string os_version;       // empty: the VERSION_ID of the sequence's fresh host
  bool data_dir_found = false;  // an earlier /var/lib/mysql is moved aside, not removed
};

struct StepExpectation {
  std::vector<std::string> progress;  // the step's "** " lines, in order
  std::vector<StepCall> calls;
};

// What `step` does on a fresh host when it runs in `sequence`.
StepExpectation ExpectedStep(const install::Sequence& sequence, const install::SequenceStep& step,
                             const NodeFacts& facts = {});

// The queries that take the receipt once the last step is done: the package
// database once, each service and kernel parameter the rows name.
std::vector<std::string> ReceiptCalls(const install::Sequence& sequence);

// The calls and progress lines of the whole sequence, in order (the receipt's
// queries last). A moved data directory's line reads "** Moving /var/lib/mysql
// aside to <time>".
std::vector<std::string> ExpectedCalls(const install::Sequence& sequence);
std::vector<std::string> ExpectedProgress(const install::Sequence& sequence,
                                          const NodeFacts& facts = {});

// The sequence of a profile, and the profile whose sequence it is.
const install::Sequence& SequenceFor(std::string_view profile);
std::string_view ProfileOf(const install::Sequence& sequence);

// The calls before the sequence's first step on a fresh host: the screen
// clearing, the general pre-checks and the node's own.
std::vector<std::string> PreCheckCalls(const install::Sequence& sequence);

// The calls with the secret argument of mysqladmin's password change masked.
std::vector<std::string> MaskedCalls(std::vector<std::string> calls);

// The host's OS of a sequence's end-to-end cases: the first simulated OS whose
// release the profile's row fits, or AlmaLinux 8 for a profile refused on its own.
simhost::Os HostOsOf(const install::Sequence& sequence);
bool IsMnNode(const install::Sequence& sequence);

// The completion reports, byte for byte.
std::string KvmReport(std::string_view id, std::string_view key);
std::string MnReport(std::string_view ip);

}  // namespace zelvora::e2e
