// The fault matrix of the node installations, generated from the installer's
// own sequence tables: each host program call of each sequence failing in
// turn, and each file the installation downloads misbehaving. Every case must
// end with the step's exact wrapped message at fatal level and status 1, run
// nothing of a later step, show no secret, and unpack nothing that failed its
// verification. The management node's database faults are in mn_faults_test.cpp.
#include <gmock/gmock.h>

#include <filesystem>
#include <regex>

#include "e2e_test.h"
#include "install/profiles.h"
#include "support/event_checks.h"
#include "support/node_steps.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

constexpr std::string_view kAuthPath = "/usr/local/zelvora/data/zelvora.conf";
constexpr std::string_view kCredentialsPath = "/usr/local/zelvora/includes/zelvora.conf";

// The secrets a run generated: a compute node's key, a management node's
// database password and panel key.
std::vector<std::string> StoredSecrets(const SimHost& host) {
  std::vector<std::string> secrets;
  if (const std::string auth = host.ReadChanged(kAuthPath); auth.size() >= 101) {
    secrets.push_back(auth.substr(51, 50));
  }
  if (const std::string db = host.ReadChanged(kCredentialsPath); db.size() >= 123) {
    secrets.push_back(db.substr(32, 30));
    secrets.push_back(db.substr(73, 50));
  }
  return secrets;
}

struct CallFault {
  std::string name;
  std::size_t sequence;
  std::size_t step;
  std::size_t call;
  friend void PrintTo(const CallFault& f, std::ostream* os) { *os << f.name; }
};

std::vector<CallFault> CallFaults() {
  std::vector<CallFault> faults;
  const std::vector<install::OsProfile>& profiles = install::SupportedOsProfiles();
  for (std::size_t s = 0; s < profiles.size(); ++s) {
    const install::Sequence& sequence = profiles[s].sequence;
    for (std::size_t st = 0; st < sequence.steps.size(); ++st) {
      const StepExpectation expected = ExpectedStep(sequence, sequence.steps[st]);
      for (std::size_t c = 0; c < expected.calls.size(); ++c) {
        std::string name = std::string(sequence.name) + "_" + std::string(sequence.steps[st].name) +
                           "_" + std::to_string(c + 1);
        std::erase_if(name, [](char ch) {
          return !std::isalnum(static_cast<unsigned char>(ch)) && ch != '_';
        });
        faults.push_back({name, s, st, c});
      }
    }
  }
  return faults;
}

class CallFaultTest : public E2eTest, public ::testing::WithParamInterface<CallFault> {};

TEST_P(CallFaultTest, EndsWithTheStepsWrappedMessage) {
  const CallFault& f = GetParam();
  const install::Sequence& sequence = install::SupportedOsProfiles()[f.sequence].sequence;
  const install::SequenceStep& step = sequence.steps[f.step];
  const StepCall call = ExpectedStep(sequence, step).calls[f.call];

  // The calls of a successful installation up to this one; the same call made
  // earlier passes, also in the pre-checks (a management node's package queries).
  const std::vector<std::string> all = ExpectedCalls(sequence);
  std::size_t index = 0;
  for (std::size_t st = 0; st < f.step; ++st)
    index += ExpectedStep(sequence, sequence.steps[st]).calls.size();
  index += f.call;
  const std::vector<std::string> pre_checks = PreCheckCalls(sequence);
  const int earlier = static_cast<int>(
      std::count(pre_checks.begin(), pre_checks.end(), call.Call()) +
      std::count(all.begin(), all.begin() + static_cast<long>(index), call.Call()));

  host_.SetOs(HostOsOf(sequence));
  host_.ServePanelRelease();
  host_.AddStubRule({.program = call.program,
                     .args = call.Pattern(),
                     .status = 1,
                     .out = "",
                     .err = std::string(kRefusal),
                     .times = 1,
                     .skip = earlier});
  host_.SendEvents();
  const RunResult run =
      host_.RunInstaller(WithEvents({"--install-by-profile", std::string(ProfileOf(sequence))}));
  EXPECT_EQ(run.status, 1) << run.out << run.err;

  const std::string fatal = FatalMessage(host_.InstallLog());
  ExpectEventStream(host_, run);
  const nlohmann::json end = RunEndEvent(run);
  EXPECT_EQ(end.value("outcome", ""), "failed");
  EXPECT_EQ(end.value("message", ""), fatal);
  EXPECT_EQ(end.value("failed_step", 0), f.step + 1);
  EXPECT_EQ(end.value("failed_step_name", ""), step.name);
  EXPECT_EQ(end.value("error_code", ""), "host_program");
  EXPECT_TRUE(end.value("resumable", false));
  EXPECT_EQ(end.value("resume_command", ""), std::string(ZELVORA_INSTALLER_BINARY) + " -resume");
  for (const std::string& secret : StoredSecrets(host_)) ExpectSecretOnlyInTheReport(run, secret);
  const std::string head = std::string(step.failure) + ": " + call.message;
  if (call.journal_call.empty()) {
    EXPECT_EQ(fatal, head);
  } else {
    EXPECT_TRUE(fatal.starts_with(head)) << fatal << "\nexpected to start with\n" << head;
    EXPECT_TRUE(fatal.ends_with(call.after_journal)) << fatal << "\nexpected to end with\n"
                                                     << call.after_journal;
    EXPECT_THAT(fatal, HasSubstr("Failed to start")) << "the units' journal is attached";
  }

  // Nothing of a later step ran: the calls end with the failed one (and the journal).
  std::vector<std::string> calls = MaskedCalls(host_.Calls());
  ASSERT_GE(calls.size(), index + 1);
  std::vector<std::string> tail(
      calls.end() - static_cast<long>(index + 1 + !call.journal_call.empty()), calls.end());
  std::vector<std::string> expected_tail(all.begin(), all.begin() + static_cast<long>(index + 1));
  if (!call.journal_call.empty()) expected_tail.push_back(call.journal_call);
  EXPECT_THAT(tail, ElementsAreArray(expected_tail));
  ExpectNoSecretShown(host_, run, StoredSecrets(host_));
  EXPECT_FALSE(fs::exists(host_.Changed(kAuthPath))) << "no authentication data before its step";
  if (step.name != "InstallMNSoftware") {
    EXPECT_FALSE(fs::exists(host_.Changed(kCredentialsPath)))
        << "no database credentials before their step ends";
  }
}

INSTANTIATE_TEST_SUITE_P(EachCall, CallFaultTest, ::testing::ValuesIn(CallFaults()),
                         [](const ::testing::TestParamInfo<CallFault>& info) {
                           return info.param.name;
                         });

struct DownloadFault {
  std::string name;
  std::string_view file;
  ReleaseFault fault;
  friend void PrintTo(const DownloadFault& f, std::ostream* os) { *os << f.name; }
};

std::vector<DownloadFault> DownloadFaults() {
  const std::pair<ReleaseFault, std::string_view> kinds[] = {
      {ReleaseFault::kNotFound, "NotFound"},
      {ReleaseFault::kCutShort, "CutShort"},
      {ReleaseFault::kAlteredAfterSigning, "AlteredAfterSigning"},
      {ReleaseFault::kUnlisted, "Unlisted"},
  };
  std::vector<DownloadFault> faults;
  for (const ReleaseFile& file : kPanelReleaseFiles) {
    for (const auto& [fault, kind] : kinds) {
      std::string name = std::string(file.name) + "_" + std::string(kind);
      std::erase_if(
          name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)) && ch != '_'; });
      faults.push_back({name, file.name, fault});
    }
  }
  return faults;
}

// The management node's archives are fetched by its own sequence, the
// repository file and the compute node's archives by the compute node's.
bool ForMnNode(std::string_view file) {
  return file.find("master") != std::string_view::npos ||
         file.find("bin-") != std::string_view::npos;
}

// The run's fatal message: the step's words, then what was wrong with the file.
std::string ExpectedDownloadFailure(const DownloadFault& f) {
  const ReleaseFile* file = nullptr;
  for (const ReleaseFile& candidate : kPanelReleaseFiles) {
    if (candidate.name == f.file) file = &candidate;
  }
  const std::string url =
      "http://127.0.0.1:" + std::to_string(file->port) + std::string(file->url_path);
  const bool repo = f.file == "kadrimoor.repo";
  // The repository file is fetched to a hidden temporary name and checked
  // there; messages name the file it becomes.
  const std::string saved =
      repo ? "/etc/yum.repos.d/kadrimoor.repo" : "/usr/local/zelvora/tmp/" + std::string(f.file);
  const std::string step = repo ? "Failed to install Zelvora repositories: Failed to download "
                                  "file kadrimoor.repo: "
                           : ForMnNode(f.file) ? "Failed to install management node software: "
                                               : "Failed to install slave node software: ";
  const std::string download = repo ? ""
                               : f.file.find("update") != std::string_view::npos
                                   ? "Failed to download update files: "
                                   : "Failed to download Zelvora: ";
  const std::string verify =
      (repo ? "failed to verify file \"" : "failed to verify archive \"") + saved + "\": ";
  switch (f.fault) {
    case ReleaseFault::kNotFound:
      return step + download + "failed to download file from url \"" + url +
             "\", response status: 404";
    case ReleaseFault::kCutShort:
      return step + download + "failed to copy \"" + saved + "\" for \"" + url +
             "\": unexpected EOF";
    case ReleaseFault::kAlteredAfterSigning:
      return step + verify + "larger than the " +
             std::to_string(PanelReleaseContent(*file, true).size()) +
             " bytes the release manifest lists";
    case ReleaseFault::kUnlisted:
      return step + verify + "the release manifest lists no " + std::string(file->url_path);
    case ReleaseFault::kNone:
      break;
  }
  return "<no fault>";
}

// A file that could not be downloaded leaves, at error level right before the
// fatal line, the failed try every download logs; a refused file does not.
std::string ExpectedFailedTry(const DownloadFault& f) {
  if (f.fault != ReleaseFault::kNotFound && f.fault != ReleaseFault::kCutShort) return "";
  const std::string fatal = ExpectedDownloadFailure(f);
  const std::string inner = fatal.substr(fatal.find(
      f.fault == ReleaseFault::kNotFound ? "failed to download file from url" : "failed to copy"));
  const std::size_t url_at = inner.find("\"http://");
  const std::string url = inner.substr(url_at, inner.find('"', url_at + 1) - url_at + 1);
  const std::string saved = f.file == "kadrimoor.repo"
                                ? "/etc/yum.repos.d/kadrimoor.repo"
                                : "/usr/local/zelvora/tmp/" + std::string(f.file);
  return "try 1 failed to download " + url + " to \"" + saved + "\": " + inner;
}

// The message of the log entry before the last, when it is an error.
std::string ErrorBeforeFatal(const std::string& log) {
  const std::vector<std::string> lines = Lines(log);
  if (lines.size() < 2) return "<no entry before the last>";
  static const std::regex kError(R"re(time="[^"]*" level=error msg=("(?:[^"\\]|\\.)*"|\S*))re");
  std::smatch m;
  if (!std::regex_match(lines[lines.size() - 2], m, kError)) return "";
  return Unquote(m[1].str());
}

class DownloadFaultTest : public E2eTest, public ::testing::WithParamInterface<DownloadFault> {};

TEST_P(DownloadFaultTest, RefusesTheFileAndUnpacksNothing) {
  const DownloadFault& f = GetParam();
  const bool repo = f.file == "kadrimoor.repo";
  // An earlier run's repository file stays as it was when the new one is refused.
  if (repo) host_.AddFile("/etc/yum.repos.d/kadrimoor.repo", "[kadrimoor]\nname=earlier\n");
  host_.ServePanelRelease(
      {.faults = {{std::string(f.file), f.fault}}, .updater_adds_columns = true});
  host_.SendEvents();
  const RunResult run = host_.RunInstaller(WithEvents(
      {"--install-by-profile", ForMnNode(f.file) ? "almalinux-8-mn" : "almalinux-8-sn-kvm"}));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(FatalMessage(host_.InstallLog()), ExpectedDownloadFailure(f));
  ExpectEventStream(host_, run);
  const nlohmann::json end = RunEndEvent(run);
  const bool fetched = f.fault == ReleaseFault::kNotFound || f.fault == ReleaseFault::kCutShort;
  EXPECT_EQ(end.value("error_code", ""), fetched ? "download" : "signature");
  EXPECT_EQ(end.value("message", ""), ExpectedDownloadFailure(f));
  EXPECT_TRUE(end.value("resumable", false));
  for (const std::string& secret : StoredSecrets(host_)) ExpectSecretOnlyInTheReport(run, secret);
  EXPECT_EQ(ErrorBeforeFatal(host_.InstallLog()), ExpectedFailedTry(f));
  ExpectNoSecretShown(host_, run, StoredSecrets(host_));
  for (const ReleaseFile& file : kPanelReleaseFiles) {
    if (!file.tampered.empty()) {
      EXPECT_FALSE(fs::exists(host_.Changed(file.tampered))) << file.tampered;
    }
  }
  if (repo) {
    EXPECT_FALSE(fs::exists(host_.Changed("/etc/yum.repos.d/kadrimoor.repo")));
    const std::string repos = host_.Changed("/etc/yum.repos.d");
    if (fs::exists(repos)) {
      for (const auto& entry : fs::directory_iterator(repos)) {
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("kadrimoor")))
            << "no half file";
      }
    }
    for (const std::string& call : host_.Calls())
      EXPECT_THAT(call, Not(HasSubstr("zelvora-release")));
  } else {
    // Nothing of either archive is unpacked, and the update program never runs.
    EXPECT_FALSE(fs::exists(host_.Changed("/usr/local/zelvora/core")));
    EXPECT_FALSE(fs::exists(host_.Changed("/usr/local/zelvora/system")));
    EXPECT_FALSE(fs::exists(host_.Changed("/usr/local/zelvora/tmp/update")));
    EXPECT_THAT(host_.InstallLog(), Not(HasSubstr("** Installing Zelvora\"")));
  }
}

INSTANTIATE_TEST_SUITE_P(EachFile, DownloadFaultTest, ::testing::ValuesIn(DownloadFaults()),
                         [](const ::testing::TestParamInfo<DownloadFault>& info) {
                           return info.param.name;
                         });

struct ManifestCase {
  std::string name;
  PanelRelease release;
  std::string last_serial;  // what the host accepted before ("" for nothing)
  std::string reason;
  friend void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }
};

const ManifestCase kManifestCases[] = {
    {"Missing",
     {.manifest = ManifestFault::kMissing},
     "",
     "no manifest: failed to download file from url "
     "\"http://127.0.0.1:18082/zelvoraphp7/release.manifest\", response status: 404"},
    {"SignedWithAnotherKey",
     {.manifest = ManifestFault::kForeignKey},
     "",
     "signature does not match"},
    {"AlteredAfterSigning",
     {.manifest = ManifestFault::kAlteredAfterSigning},
     "",
     "signature does not match"},
    {"Expired", {.manifest = ManifestFault::kExpired}, "", "expired at 2001-01-01T00:00:00Z"},
    {"OlderRelease",
     {.serial = 41},
     "42\n",
     "serial 41 is below 42, the last serial this host accepted"},
};

class ManifestFaultTest : public E2eTest, public ::testing::WithParamInterface<ManifestCase> {};

// The manifest comes first, before the repository file: a manifest that is
// missing, signed with another key or changed, expired, or older than the last
// one this host accepted stops the installation there, and nothing of the
// release is fetched, put in place or run.
TEST_P(ManifestFaultTest, StopsTheInstallationBeforeAnyFileOfTheRelease) {
  const ManifestCase& c = GetParam();
  if (!c.last_serial.empty()) {
    host_.AddFile("/var/lib/zelvora-installer/release-serial", c.last_serial, 0600);
  }
  host_.AddFile("/etc/yum.repos.d/kadrimoor.repo", "[kadrimoor]\nname=earlier\n");
  PanelRelease release = c.release;
  release.updater_adds_columns = true;
  host_.ServePanelRelease(release);
  const RunResult run = host_.RunInstaller({"--install-by-profile", "almalinux-8-sn-kvm"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(FatalMessage(host_.InstallLog()),
            "Failed to install Zelvora repositories: Failed to download file kadrimoor.repo: "
            "failed to verify release manifest "
            "\"http://127.0.0.1:18082/zelvoraphp7/release.manifest\": " +
                c.reason);
  EXPECT_THAT(
      host_.HttpRequests(),
      ::testing::ElementsAre(::testing::StartsWith("18082 GET /zelvoraphp7/release.manifest ")));
  EXPECT_FALSE(fs::exists(host_.Changed("/etc/yum.repos.d/kadrimoor.repo")))
      << "the earlier repository file stays";
  EXPECT_EQ(host_.ReadChanged("/var/lib/zelvora-installer/release-serial"), "<unreadable>")
      << "no serial is kept of a refused manifest";
  for (const std::string& call : host_.Calls()) {
    EXPECT_THAT(call, Not(HasSubstr("zelvora-release")));
  }
}

INSTANTIATE_TEST_SUITE_P(EachFault, ManifestFaultTest, ::testing::ValuesIn(kManifestCases),
                         [](const ::testing::TestParamInfo<ManifestCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace zelvora::e2e
