// The panel's release set as its two servers publish it on the simulated host, built at
// test time: the five archives of the file-distribution server and the repository file
// of the package-repository server, and the release manifest listing them all (URL path,
// size, SHA-256) on the file-distribution server at /zelvoraphp7/release.manifest, signed
// with the TEST-ONLY key tests/fixtures/keys/release-test.key (docs/release-signing.md);
// per-file and manifest faults.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zelvora::e2e {

// The test build's servers (cmake/test-settings.cmake).
inline constexpr int kRepoServerPort = 18081;
inline constexpr int kFilesServerPort = 18082;

inline constexpr std::string_view kManifestUrlPath = "/zelvoraphp7/release.manifest";

// How one published file misbehaves.
enum class ReleaseFault {
  kNone,
  kNotFound,             // the file answers 404
  kCutShort,             // the whole length is announced, half the body sent, then the
                         // connection closes
  kAlteredAfterSigning,  // listed, then changed: an archive gains the member `tampered`,
                         // the repository file a repository "zelvora-tampered"
  kUnlisted,             // the manifest does not list it
};

// How the release manifest misbehaves.
enum class ManifestFault {
  kNone,
  kMissing,              // it answers 404
  kForeignKey,           // signed with tests/fixtures/keys/other-test.key
  kAlteredAfterSigning,  // signed, then its serial changed
  kExpired,              // it expired at 2001-01-01T00:00:00Z
  kOtherRelease,         // validly signed, but it lists files of another release: the same
                         // sizes, other bytes
};

struct ReleaseFile {
  std::string_view name;           // the file name (the key of PanelRelease::faults)
  int port;                        // the server that publishes it
  std::string_view url_path;       // its path there
  std::string_view unpacked_into;  // where the installer unpacks the archive ("" for the repo file)
  std::string_view tampered;       // where the member added by kAlteredAfterSigning would land on
                                   // the host if the archive were unpacked ("" for the repo file)
};

inline constexpr ReleaseFile kPanelReleaseFiles[] = {
    {"kadrimoor.repo", kRepoServerPort, "/php7/centos/kadrimoor.repo", "", ""},
    {"zelvora-slave-install.tar.gz", kFilesServerPort,
     "/zelvoraphp7/install/zelvora-slave-install.tar.gz", "/",
     "/usr/local/zelvora/zelvora-tampered"},
    {"zelvora-slave-update.tar.gz", kFilesServerPort,
     "/zelvoraphp7/updates/zelvora-slave-update.tar.gz", "/usr/local/zelvora/tmp/",
     "/usr/local/zelvora/tmp/update/zelvora-tampered"},
    {"zelvora-master-install.tar.gz", kFilesServerPort,
     "/zelvoraphp7/install/zelvora-master-install.tar.gz", "/",
     "/usr/local/zelvora/zelvora-tampered"},
    {"zelvora-bin-x86_64.tar.gz", kFilesServerPort,
     "/zelvoraphp7/install/zelvora-bin-x86_64.tar.gz", "/usr/local/zelvora/core/",
     "/usr/local/zelvora/core/zelvora-tampered"},
    {"zelvora-bin-nvirt-x86_64.tar.gz", kFilesServerPort,
     "/zelvoraphp7/install/zelvora-bin-nvirt-x86_64.tar.gz", "/usr/local/zelvora/core/",
     "/usr/local/zelvora/core/zelvora-tampered"},
};

struct PanelRelease {
  // Faults by file name ("kadrimoor.repo", "zelvora-slave-install.tar.gz", ...).
  std::map<std::string, ReleaseFault> faults{};
  ManifestFault manifest = ManifestFault::kNone;
  // The manifest's serial.
  std::uint64_t serial = 1;
  // Whether the panel's updater (comm.php --comm=systemupdate) adds nodes.osversion,
  // configuration.clienttemplate2 and configuration.clientmobile, or nothing.
  bool updater_adds_columns = true;
  // Archives made large: that many more members each, empty files in the directory
  // zelvora-padding/ beside the archive's first member (file name to count).
  std::map<std::string, int> padding{};
};

// The content of a release file as built, before any fault.
std::string PanelReleaseContent(const ReleaseFile& file, bool updater_adds_columns,
                                int padding = 0);
// Where the padding of an archive lands on the host, member by member ("" for the repo file).
std::string PaddingPath(const ReleaseFile& file, int member);
// The same after kAlteredAfterSigning.
std::string TamperedContent(const ReleaseFile& file, bool updater_adds_columns);

// Writes every file of the release and its manifest below `www` (files/ and repo/, one
// folder per server) and returns the faults the servers must answer, as the file
// server's http-faults.json reads them ({"PORT": {"/path": {"status": 404}}, ...}).
std::string PublishPanelRelease(const PanelRelease& release, const std::string& www,
                                const std::string& keys_dir);

}  // namespace zelvora::e2e
