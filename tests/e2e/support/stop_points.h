// Where the resume cases stop an installation: at the first host program call
// of a step of the installer's own sequence tables, and what the installer
// records and says about a stopped installation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "install/sequence_runner.h"
#include "support/sim_host.h"

namespace zelvora::e2e {

inline constexpr std::string_view kJournalPath = "/var/lib/zelvora-installer/journal";

// The index of a step in the sequence (the sequence must have it).
std::size_t StepIndex(const install::Sequence& sequence, std::string_view id);

// A rule that answers the first host program call of the step once, in a whole
// installation of the sequence on a fresh host (the same call made earlier,
// also by the pre-checks, passes); as it stands it answers with status 0.
StubRule RuleAtFirstCall(const install::Sequence& sequence, std::size_t step);
// The same for the call-th call of the step, in a run that goes on from step
// `from` (0 for a whole installation, where a resumed one goes on otherwise).
StubRule RuleAtCall(const install::Sequence& sequence, std::size_t step, std::size_t call,
                    std::size_t from);

// Where the installation recorded in the host's journal goes on when resumed
// (install::ResumePoint); 0 without a journal.
std::size_t ResumePointOf(const SimHost& host, const install::Sequence& sequence);

// The calls of the sequence's steps from `step` on, in order, then the receipt's queries.
std::vector<std::string> CallsFrom(const install::Sequence& sequence, std::size_t step);

// The line on standard error after a run stopped at the step.
std::string ResumeHint(const install::Sequence& sequence, std::size_t step);

// The journal's lines; its last line but the "at" lines that date the others
// and the "failed" line of a failure, or "<no journal>".
std::vector<std::string> JournalLines(const SimHost& host);
std::string LastJournalLine(const SimHost& host);
// A journal's text as an installer that kept neither times nor failures wrote it.
std::string WithoutTimesAndFailures(std::string_view journal);

// The last line of a text, without its line feed.
std::string LastLine(std::string_view text);

// The arguments of a whole installation of the sequence, and of resuming it.
std::vector<std::string> InstallArgs(const install::Sequence& sequence);
std::vector<std::string> ResumeArgs(const install::Sequence& sequence);

// Checks what a run that resumed an installation stopped at `stopped` logged:
// the resumption line, a skip line for each step done before (except those
// that a group restart runs again, said on its own line), and none after.
void ExpectResumedAt(const install::Sequence& sequence, std::size_t stopped,
                     const RunResult& resumed);

}  // namespace zelvora::e2e
