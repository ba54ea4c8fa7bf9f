// Who and where the panel is on a node: the product's name as the operator
// reads it, the system account the panel runs as, and the panel's paths below
// that account's home. Every step takes these from here.
#pragma once

#include <string_view>

#include "db/credentials.h"

namespace zelvora::install {

inline constexpr std::string_view kProductName = "Zelvora";

// The system account the panel's code runs as; it owns its home.
inline constexpr std::string_view kPanelAccount = "zelvora";
inline constexpr std::string_view kPanelHome = "/usr/local/zelvora";
inline constexpr std::string_view kPanelShell = "/sbin/nologin";

// The node's data files: OS version files, authentication data, markers.
inline constexpr std::string_view kDataDir = "/usr/local/zelvora/data/";
// Downloaded archives of the panel software.
inline constexpr std::string_view kTmpDir = "/usr/local/zelvora/tmp/";
// Present once the panel's web files are: the mark of an earlier installation.
inline constexpr std::string_view kInstalledMarkerPath = "/usr/local/zelvora/www/";
// The compute node's key pair for the management node.
inline constexpr std::string_view kAuthDataFile = "/usr/local/zelvora/data/zelvora.conf";
// Tells the panel that the node serves its pages over OpenSSL.
inline constexpr std::string_view kUseOpensslMarker = "/usr/local/zelvora/data/use_openssl";
// Programs of the panel's release that the installer runs or prepares.
inline constexpr std::string_view kKvmUpdateProgram = "/usr/local/zelvora/tmp/update/update";
inline constexpr std::string_view kPanelCommandScript = "/usr/local/zelvora/system/comm.php";
inline constexpr std::string_view kNodeControlProgram = "/usr/local/zelvora/core/zelvorac-nvirt";

// Where host programs write (packages' files, services' settings): the root
// and the parts of RHEL's layout that may be file systems of their own.
inline constexpr std::string_view kHostFileSystems[] = {"/",    "/boot", "/etc",
                                                        "/opt", "/usr",  "/var"};

// The journal of the installation's progress, which -resume continues from;
// only root may enter its directory.
inline constexpr std::string_view kJournalDir = "/var/lib/zelvora-installer";
inline constexpr std::string_view kJournalFile = "/var/lib/zelvora-installer/journal";
// The last completion report, for an operator whose terminal went away.
inline constexpr std::string_view kReportFile = "/var/lib/zelvora-installer/report";
// The receipt of the completed installation, which -verify checks the node against.
inline constexpr std::string_view kReceiptFile = "/var/lib/zelvora-installer/receipt.json";
static_assert(kJournalFile.starts_with(kJournalDir) && kReportFile.starts_with(kJournalDir) &&
              kReceiptFile.starts_with(kJournalDir));
// The serial of the last release manifest this host accepted, beside the
// journal: an older release is never taken again.
inline constexpr std::string_view kReleaseSerialFile = "/var/lib/zelvora-installer/release-serial";
static_assert(kReleaseSerialFile.starts_with(kJournalDir));

// The release manifest on the file-distribution server: every file of the
// panel's release that the installer fetches, with its size and digest, signed
// as one (docs/release-signing.md).
inline constexpr std::string_view kReleaseManifestUrlPath = "/zelvoraphp7/release.manifest";

namespace identity_internal {
constexpr bool Below(std::string_view path, std::string_view home) {
  return path.starts_with(home) && path.size() > home.size() && path[home.size()] == '/';
}
}  // namespace identity_internal
static_assert(identity_internal::Below(kDataDir, kPanelHome));
static_assert(identity_internal::Below(kTmpDir, kPanelHome));
static_assert(identity_internal::Below(kInstalledMarkerPath, kPanelHome));
static_assert(kAuthDataFile.starts_with(kDataDir) && kUseOpensslMarker.starts_with(kDataDir));
static_assert(kKvmUpdateProgram.starts_with(kTmpDir));
static_assert(identity_internal::Below(kPanelCommandScript, kPanelHome));
static_assert(identity_internal::Below(kNodeControlProgram, kPanelHome));
static_assert(identity_internal::Below(db::kCredentialsFile, kPanelHome));

}  // namespace zelvora::install
