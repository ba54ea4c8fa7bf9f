#include "install/panel_software.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <span>
#include <string>
#include <vector>

#include "base/gotext.h"
#include "fs/files.h"
#include "fs/safe_open.h"
#include "host/accounts.h"
#include "host/services.h"
#include "install/identity.h"
#include "install/layout.h"
#include "logger/logger.h"
#include "release/untar.h"
#include "release/verified_archive.h"
#include "settings/build_settings.h"

namespace zelvora::install {
namespace {

constexpr mode_t kProgramMode = 0755;
constexpr mode_t kSetIdProgramMode = 06755;
constexpr uid_t kRootUid = 0;
// The update program is a file of the update archive, unpacked into the download directory.
static_assert(kKvmUpdateArchive.unpacked_into == kTmpDir);

void Progress(std::string_view line) { logger::Get().log.Info(line); }

std::string SavedPath(const PanelArchive& archive) {
  return fmt::format("{}{}", kTmpDir, archive.file_name);
}

std::string Url(const NodeState& state, const PanelArchive& archive) {
  return fmt::format("{}{}", state.files_base_url, archive.url_path);
}

// Adds the verified archive at the archive's address, put in its place in the
// download directory, to `verified`. A refused archive speaks for itself; a
// failed download gets the step's words first.
Status Fetch(const NodeState& state, const PanelArchive& archive, std::string_view failure,
             const release::Manifest& manifest, std::vector<release::VerifiedArchive>& verified) {
  auto fetched =
      release::FetchVerifiedArchive(state.Path(SavedPath(archive)), Url(state, archive), manifest);
  if (!fetched) {
    if (fetched.error().Is(ErrorKind::kVerification)) return Fail(fetched.error());
    return WrapFail(failure, fetched.error());
  }
  verified.push_back(std::move(*fetched));
  return {};
}

// Every archive is fetched and verified before any of them is unpacked; each
// is unpacked from the descriptor it was verified on.
Status Unpack(const NodeState& state, std::span<const PanelArchive> archives,
              std::vector<release::VerifiedArchive>& verified) {
  for (std::size_t i = 0; i < archives.size(); ++i) {
    if (Status done = release::UntarGz(state.Path(archives[i].unpacked_into), verified[i]); !done) {
      return WrapFail(fmt::format("Failed to extract files from {}", SavedPath(archives[i])),
                      done.error());
    }
  }
  return {};
}

// The program lies in the panel's account's tree: it is reached without
// following the account's links on the way or at the name, shown to be what
// root expects (`demands`: one link always, so not a file of root's linked in
// from elsewhere) and given its mode through that one descriptor, which is
// returned for running it.
Result<fs::LoggedFd> SetMode(const NodeState& state, std::string_view file, mode_t mode,
                             const fs::FileDemands& demands) {
  const std::string path = state.Path(file);
  const auto failure = [&](const Error& inner) {
    return WrapFail(fmt::format("Failed to change security mode bits of file {}", file), inner);
  };
  auto program = fs::OpenRegularFile(path, O_RDONLY, fs::FinalLink::kNotFollowed);
  if (!program) return failure(program.error());
  if (auto expected = fs::CheckOpenedFile(program->get(), path, demands); !expected) {
    return failure(expected.error());
  }
  if (::fchmod(program->get(), mode) != 0) return failure(Error::FromErrno(errno, "chmod", path));
  return program;
}

Status RestartWebServices(proc::Runner& runner) {
  if (Status done = host::SystemCtlRestart(
          runner, std::vector<std::string>(std::begin(kWebServices), std::end(kWebServices)));
      !done) {
    return WrapFail("Failed to restart services", done.error());
  }
  return {};
}

}  // namespace

release::ManifestSource ReleaseManifest(const NodeState& state) {
  return {.url = fmt::format("{}{}", state.files_base_url, kReleaseManifestUrlPath),
          .serial_file = state.Path(kReleaseSerialFile)};
}

Result<release::Manifest> FetchReleaseManifest(const release::ManifestSource& source,
                                               std::string_view failure) {
  auto manifest = release::FetchManifest(source, release::ArchiveDownloadOptions());
  if (!manifest && !manifest.error().Is(ErrorKind::kVerification)) {
    return WrapFail(failure, manifest.error());
  }
  return manifest;
}

Status RunUpdateProgram(const NodeState& state, int unpacked) {
  const std::string_view path = kKvmUpdateProgram;
  // Root's own file, the one extraction wrote: nobody else can have written it.
  auto program = SetMode(state, path, kProgramMode,
                         {.owner = kRootUid, .unwritable_by_others = true, .written_as = unpacked});
  if (!program) return Fail(program.error());
  // Run from extraction's own descriptor, so that nothing put at its name since
  // is. Exactly one argument, and an empty one: the update program tells a node
  // installation from its other callers by it.
  auto output =
      state.runner.Run({.program = std::string(path), .program_fd = unpacked, .args = {""}}).output;
  if (!output) return WrapFail(fmt::format("Failed to execute {}", path), output.error());
  Progress(*output);
  return {};
}

Status SetNodeControlMode(const NodeState& state, uid_t owner) {
  // Given to the account just before: set-user-ID of the account, never of root.
  if (auto set = SetMode(state, kNodeControlProgram, kSetIdProgramMode, {.owner = owner}); !set) {
    return Fail(set.error());
  }
  return {};
}

Status InstallSlaveSoftware(NodeState& state) {
  proc::Runner& runner = state.runner;
  const PanelArchive archives[] = {kKvmInstallArchive, kKvmUpdateArchive};
  Progress(fmt::format("** Downloading {}", kProductName));
  const std::string failure = fmt::format("Failed to download {}", kProductName);
  auto manifest = FetchReleaseManifest(ReleaseManifest(state), failure);
  if (!manifest) return Fail(manifest.error());
  std::vector<release::VerifiedArchive> verified;
  if (Status done = Fetch(state, archives[0], failure, *manifest, verified); !done) return done;
  if (Status done =
          Fetch(state, archives[1], "Failed to download update files", *manifest, verified);
      !done) {
    return done;
  }

  Progress(fmt::format("** Installing {}", kProductName));
  if (Status done = Unpack(state, std::span(archives, 1), verified); !done) return done;
  // The update program that runs is the file extraction wrote, held open from there.
  auto program = release::UntarGzKeeping(state.Path(archives[1].unpacked_into), verified[1],
                                         kKvmUpdateProgram.substr(kTmpDir.size()));
  if (!program) {
    return WrapFail(fmt::format("Failed to extract files from {}", SavedPath(archives[1])),
                    program.error());
  }
  if (Status done = RunUpdateProgram(state, program->get()); !done) {
    return done;
  }
  return RestartWebServices(runner);
}

Status InstallMNSoftware(NodeState& state) {
  proc::Runner& runner = state.runner;
  Progress(fmt::format("** Downloading {}", kProductName));
  const std::string failure = fmt::format("Failed to download {}", kProductName);
  auto manifest = FetchReleaseManifest(ReleaseManifest(state), failure);
  if (!manifest) return Fail(manifest.error());
  std::vector<release::VerifiedArchive> verified;
  for (const PanelArchive& archive : kMnArchives) {
    if (Status done = Fetch(state, archive, failure, *manifest, verified); !done) return done;
  }

  Progress(fmt::format("** Installing {}", kProductName));
  if (Status done = Unpack(state, kMnArchives, verified); !done) return done;
  auto account = host::LookUpAccount(kPanelAccount, state.root);
  if (!account) {
    return WrapFail(
        fmt::format("Failed to get Uid and Gid of user {}", gotext::Quote(kPanelAccount)),
        account.error());
  }
  if (Status done = fs::ChownRecursively(state.Path(kPanelHome), account->uid, account->gid);
      !done) {
    return WrapFail(
        fmt::format("Failed to change ownership in directory {} recursively", kPanelHome),
        done.error());
  }
  if (Status done = SetNodeControlMode(state, account->uid); !done) return done;
  if (Status done = RestartWebServices(runner); !done) return done;

  Progress("** Installing updates");
  // The updater and everything it includes now belong to the account, which
  // may have changed them since: it runs with the account's rights, never root's.
  auto output = runner
                    .Run({.program = "php",
                          .args = {std::string(kPanelCommandScript), "-d", "--comm=systemupdate"}},
                         {.credentials = std::move(*account)})
                    .output;
  if (!output) return WrapFail("Failed to install updates", output.error());
  Progress(*output);
  return {};
}

}  // namespace zelvora::install
