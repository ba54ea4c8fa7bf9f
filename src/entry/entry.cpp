#include "entry/entry.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <optional>
#include <span>
#include <variant>

#include "base/gotext.h"
#include "base/output.h"
#include "buildinfo/build_info.h"
#include "entry/flags.h"
#include "entry/menu.h"
#include "entry/run_lock.h"
#include "entry/status.h"
#include "entry/verify.h"
#include "host/os_release.h"
#include "host/screen.h"
#include "install/events.h"
#include "install/identity.h"
#include "install/journal.h"
#include "install/prechecks.h"
#include "logger/logger.h"
#include "proc/interrupt.h"
#include "proc/runner.h"

namespace zelvora::entry {
namespace {

// The fatal line's text, for the end of the event stream.
std::string& FatalMessage() {
  static std::string message;
  return message;
}

// The run's last log entry; the status it ends with.
int Fatal(std::string_view message) {
  FatalMessage() = message;
  logger::Get().log.Fatal(message);
  return 1;
}

// The first event: what the command line (or the journal of the installation
// it resumes) says the run is about. A profile chosen at the menu is not known yet.
void EmitStart(const CommandLine& options, const std::optional<install::JournalRecord>& stopped) {
  std::optional<std::string_view> name;
  if (stopped) {
    name = stopped->profile;
  } else if (!options.install_by_profile.empty()) {
    name = options.install_by_profile;
  }
  const install::OsProfile* profile = name ? install::FindProfile(*name) : nullptr;
  std::optional<std::size_t> steps;
  if (profile != nullptr) steps = profile->sequence.steps.size();
  install::EmitRunStart(buildinfo::Current().version, name, options.resume, steps);
}

// The operator's choice among the profiles that fit the host; an exit status
// when the run ends at the menu instead.
std::optional<int> ChooseFromMenu(const std::vector<install::OsProfile>& current,
                                  install::OsProfile& chosen) {
  const MenuAnswer answer = ShowMenu(MenuEntries(current));
  switch (answer.outcome) {
    case MenuAnswer::Outcome::kEndOfInput:
      WriteOut(kNoAnswerMessage);
      return 1;
    case MenuAnswer::Outcome::kInterrupted:
      WriteOut(kInterruptedMessage);
      return 1;
    case MenuAnswer::Outcome::kChosen:
      break;
  }
  if (answer.text == kQuitEntry) return 0;
  const install::OsProfile* profile = FindProfileByDisplayName(current, answer.text);
  assert(profile != nullptr && "every menu entry but Quit names a current profile");
  chosen = *profile;
  return std::nullopt;
}

// The run's lock, held until the run ends; an empty one for a run without
// root's rights, which cannot open a file in /run and which the general
// pre-checks refuse before it changes anything. A second run ends with the
// banner and one fatal line, before it clears or changes anything (the status
// it ends with comes back instead of the lock).
std::variant<std::optional<RunLock>, int> HoldRunLock(const CommandLine& options,
                                                      install::RunEnd& end) {
  if (::getuid() != 0) return std::optional<RunLock>();
  Result<RunLock> lock = TakeRunLock(std::string(kRunLockPath));
  if (!lock) {
    WriteErr(BannerText(buildinfo::Current().version));
    if (!logger::Open()) return 1;
    EmitStart(options, std::nullopt);
    end.failure = install::FailureClass{"locked", false};
    return Fatal(lock.error().message());
  }
  return std::optional<RunLock>(std::move(*lock));
}

// The stopped installation that -resume continues; a fatal line's text when
// there is none to continue, or its journal cannot be trusted.
Result<install::JournalRecord> StoppedInstallation(const CommandLine& options) {
  const std::string path(install::kJournalFile);
  auto read = install::ReadJournal(path);
  if (!read) return WrapFail("Cannot resume", read.error());
  if (!read->has_value()) {
    return Fail(
        fmt::format("Nothing to resume: no unfinished installation is recorded in {}", path));
  }
  install::JournalRecord& record = **read;
  if (record.complete) {
    return Fail(
        fmt::format("Nothing to resume: the installation recorded in {} is complete", path));
  }
  if (!options.install_by_profile.empty() && options.install_by_profile != record.profile) {
    return Fail(fmt::format("Cannot resume: the unfinished installation is of profile {}, not {}",
                            record.profile, options.install_by_profile));
  }
  if (install::FindProfile(record.profile) == nullptr) {
    return Fail(
        fmt::format("Cannot resume: the unfinished installation is of profile {}, which "
                    "this installer does not know",
                    record.profile));
  }
  return std::move(record);
}

// After a refusal by the pre-checks: where an unfinished installation stopped
// and how to go on with it, when there is one; whether there is.
bool HintAtUnfinishedInstallation() {
  auto read = install::ReadJournal(std::string(install::kJournalFile));
  if (!read || !read->has_value()) return false;
  const install::JournalRecord& record = **read;
  const install::OsProfile* profile = install::FindProfile(record.profile);
  if (record.complete || record.started_steps.empty() || profile == nullptr) return false;
  const std::span<const install::SequenceStep> steps = profile->sequence.steps;
  if (const std::optional<std::size_t> at = install::StoppedStep(steps, record)) {
    WriteErr(install::StoppedHint(steps, *at));
    return true;
  }
  return false;
}

// A refusal by a pre-check suite, for the end of the event stream.
void Refused(install::RunEnd& end, bool unfinished) {
  end.outcome = "refused";
  end.failure = install::FailureClass{"refused", unfinished};
}

int Install(const CommandLine& options, proc::Runner& runner, install::RunEnd& end) {
  auto lock = HoldRunLock(options, end);
  if (const int* status = std::get_if<int>(&lock)) return *status;
  host::ClearScreen(runner);
  WriteErr(BannerText(buildinfo::Current().version));
  // The installer does not run without its log; a failed set-up has shown why.
  if (!logger::Open()) return 1;

  // Without root's rights there is no journal to read; the pre-checks refuse the run.
  std::optional<install::JournalRecord> stopped;
  if (options.resume && ::getuid() == 0) {
    auto found = StoppedInstallation(options);
    if (!found) {
      EmitStart(options, std::nullopt);
      end.failure = install::FailureClass{"nothing_to_resume", false};
      return Fatal(found.error().message());
    }
    stopped = std::move(*found);
  }
  EmitStart(options, stopped);
  // A resumed installation's profile is one this installer knows.
  const install::ResumedChanges changes =
      stopped ? install::ChangesOf(install::FindProfile(stopped->profile)->sequence.steps, *stopped)
              : install::ResumedChanges{};

  const install::ErrorList failures = install::PreChecksGeneral(runner, changes);
  install::EmitPreChecks("general", failures);
  if (!failures.empty()) {
    install::PrintPreCheckFailures(failures);
    Refused(end, HintAtUnfinishedInstallation());
    return 1;
  }

  const install::OsProfile* named = nullptr;
  if (stopped) {
    named = install::FindProfile(stopped->profile);
  } else if (!options.install_by_profile.empty()) {
    named = install::FindProfile(options.install_by_profile);
    if (named == nullptr) {
      WriteOut(IncorrectProfileNameReport(options.install_by_profile));
      end.failure = install::FailureClass{"unknown_profile", false};
      return 1;
    }
  }

  const host::OsReleaseResult release = host::GetOsRelease();
  if (release.error) {
    end.failure = install::ClassifyFailure(*release.error, false);
    return Fatal(release.error->message());
  }
  const Result<std::vector<install::OsProfile>> current =
      install::GetCurrentOsProfiles(release.release.name, release.release.version_id);
  if (!current) {
    end.failure = install::ClassifyFailure(current.error(), false);
    return Fatal(current.error().message());
  }

  install::OsProfile chosen;
  if (named != nullptr) {
    chosen = *named;
  } else if (const std::optional<int> status = ChooseFromMenu(*current, chosen)) {
    end.outcome = "cancelled";
    return *status;
  }
  end.steps = chosen.sequence.steps.size();

  install::RunOptions run{.journal_path = std::string(install::kJournalFile),
                          .version = buildinfo::Current().version,
                          .profile = chosen.profile_tech_name,
                          .report_path = std::string(install::kReportFile),
                          .receipt_path = std::string(install::kReceiptFile),
                          .synced_file_systems = install::kHostFileSystems,
                          .resumed = std::move(stopped),
                          .stopped_at = std::nullopt};
  if (const Status installed = install::RunSequence(chosen.sequence, runner, run); !installed) {
    // A refusal's report is on the terminal already; it is no log entry.
    if (installed.error().Is(ErrorKind::kRefused)) {
      Refused(end, HintAtUnfinishedInstallation());
      return 1;
    }
    const bool interrupted = installed.error().Is(ErrorKind::kInterrupted);
    const int status = interrupted ? 128 + proc::InterruptSignal() : 1;
    Fatal(installed.error().message());
    if (interrupted) end.outcome = "interrupted";
    end.failure = install::ClassifyFailure(installed.error(), run.stopped_at.has_value());
    if (run.stopped_at) {
      WriteErr(install::StoppedHint(chosen.sequence.steps, *run.stopped_at));
      end.failed_step = *run.stopped_at + 1;
      end.failed_step_name = chosen.sequence.steps[*run.stopped_at].name;
    }
    return status;
  }
  end.outcome = "complete";
  end.report = std::move(run.report_fields);
  return 0;
}

// Installs, and ends the event stream with the run's outcome.
int InstallWithEvents(const CommandLine& options, proc::Runner& runner, std::string_view program) {
  install::RunEnd end;
  end.outcome = "failed";
  const int status = Install(options, runner, end);
  if (!install::EventsOn()) return status;
  end.exit_status = status;
  end.message = FatalMessage();
  if (end.failure && end.failure->resumable) {
    end.resume_command = fmt::format("{} -resume", program.empty() ? "zelvora-installer" : program);
  }
  install::EmitRunEnd(end);
  return status;
}

}  // namespace

int Run(int argc, char** argv) {
  // Ignored SIGCHLD, inherited from whatever started the installer, would have
  // the kernel reap each host program at once: its exit status would be lost,
  // and a signal meant for it could reach a process that got its number since.
  ::signal(SIGCHLD, SIG_DFL);
  const std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const ParseOutcome parsed = ParseCommandLine(args, program);
  if (parsed.exit_status) {
    WriteErr(parsed.stderr_text);
    return *parsed.exit_status;
  }
  if (parsed.options.events_fd) {
    auto stream = install::EventStream::Open(*parsed.options.events_fd);
    if (!stream) {
      WriteErr(fmt::format("invalid value {} for flag -events-fd: {}\n{}",
                           gotext::Quote(std::to_string(*parsed.options.events_fd)),
                           stream.error().message(), UsageText(program)));
      return 2;
    }
    install::UseEventStream(std::move(*stream));
  }
  if (parsed.options.version) {
    buildinfo::DumpVersion();
    return 0;
  }
  if (parsed.options.status) return ShowStatus();
  // The one runner of every host program of the run.
  proc::HostRunner runner;
  if (parsed.options.verify) return VerifyNode(runner);
  return InstallWithEvents(parsed.options, runner, program);
}

std::string BannerText(std::string_view version) {
  return fmt::format("{} Installer V{}\n", install::kProductName, version);
}

std::string IncorrectProfileNameReport(std::string_view name) {
  std::string report = fmt::format("Incorrect profile name: {}\nAvailable profiles:\n", name);
  for (const install::OsProfile& p : install::SupportedOsProfiles()) {
    report += p.profile_tech_name + "\n";
  }
  return report;
}

std::vector<std::string> MenuEntries(const std::vector<install::OsProfile>& profiles) {
  std::vector<std::string> entries;
  for (const install::OsProfile& p : profiles) entries.push_back(p.profile_display_name);
  entries.emplace_back(kQuitEntry);
  return entries;
}

const install::OsProfile* FindProfileByDisplayName(const std::vector<install::OsProfile>& profiles,
                                                   std::string_view text) {
  const install::OsProfile* found = nullptr;
  for (const install::OsProfile& p : profiles) {
    if (p.profile_display_name == text) found = &p;
  }
  return found;
}

}  // namespace zelvora::entry
