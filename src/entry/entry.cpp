#include "entry/entry.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <optional>

#include "base/output.h"
#include "buildinfo/build_info.h"
#include "entry/flags.h"
#include "entry/menu.h"
#include "entry/run_lock.h"
#include "host/os_release.h"
#include "host/screen.h"
#include "install/prechecks.h"
#include "logger/logger.h"

namespace zelvora::entry {
namespace {

constexpr std::string_view kProductName = "Zelvora";

[[noreturn]] void Fatal(std::string_view message) { logger::Get().log.Fatal(message); }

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

// The run's lock, held until the process ends. A second run ends here with the
// banner and one fatal line, before it clears or changes anything. A run
// without root's rights takes none: it cannot open a file in /run, and the
// general pre-checks refuse it before it changes anything.
std::optional<RunLock> HoldRunLock() {
  if (::getuid() != 0) return std::nullopt;
  Result<RunLock> lock = TakeRunLock(std::string(kRunLockPath));
  if (!lock) {
    WriteErr(BannerText(buildinfo::Current().version));
    Fatal(lock.error().message());
  }
  return std::move(*lock);
}

int Install(const CommandLine& options) {
  const std::optional<RunLock> lock = HoldRunLock();
  host::ClearScreen();
  WriteErr(BannerText(buildinfo::Current().version));

  const install::ErrorList failures = install::PreChecksGeneral();
  if (!failures.empty()) {
    install::PrintPreCheckFailures(failures);
    return 1;
  }

  const install::OsProfile* named = nullptr;
  if (!options.install_by_profile.empty()) {
    named = FindProfileByTechName(options.install_by_profile);
    if (named == nullptr) {
      WriteOut(IncorrectProfileNameReport(options.install_by_profile));
      return 1;
    }
  }

  const host::OsReleaseResult release = host::GetOsRelease();
  if (release.error) Fatal(release.error->message());
  const Result<std::vector<install::OsProfile>> current =
      install::GetCurrentOsProfiles(release.release.name, release.release.version_id);
  if (!current) Fatal(current.error().message());

  install::OsProfile chosen;
  if (named != nullptr) {
    chosen = *named;
  } else if (const std::optional<int> status = ChooseFromMenu(*current, chosen)) {
    return *status;
  }

  if (const Status installed = chosen.install_func(); !installed) {
    Fatal(installed.error().message());
  }
  return 0;
}

}  // namespace

int Run(int argc, char** argv) {
  const std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const ParseOutcome parsed = ParseCommandLine(args, program);
  if (parsed.exit_status) {
    WriteErr(parsed.stderr_text);
    return *parsed.exit_status;
  }
  if (parsed.options.version) {
    buildinfo::DumpVersion();
    return 0;
  }
  return Install(parsed.options);
}

std::string BannerText(std::string_view version) {
  return fmt::format("{} Installer V{}\n", kProductName, version);
}

const install::OsProfile* FindProfileByTechName(std::string_view name) {
  const install::OsProfile* found = nullptr;
  for (const install::OsProfile& p : install::SupportedOsProfiles()) {
    if (p.profile_tech_name == name) found = &p;
  }
  return found;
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
