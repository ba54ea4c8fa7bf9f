// The panel's own software on a node: its release archives fetched from the
// file-distribution server, each checked against its signature before anything
// of any archive is unpacked, then unpacked, prepared and run.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "base/error.h"
#include "install/identity.h"
#include "install/node_state.h"
#include "proc/runner.h"
#include "release/manifest.h"

namespace zelvora::install {

struct PanelArchive {
  std::string_view file_name;      // saved as /usr/local/zelvora/tmp/<file_name>
  std::string_view url_path;       // below the file-distribution server's base address
  std::string_view unpacked_into;  // the directory its members land below
};

inline constexpr PanelArchive kKvmInstallArchive = {
    "zelvora-slave-install.tar.gz", "/zelvoraphp7/install/zelvora-slave-install.tar.gz", "/"};
inline constexpr PanelArchive kKvmUpdateArchive = {
    "zelvora-slave-update.tar.gz", "/zelvoraphp7/updates/zelvora-slave-update.tar.gz",
    "/usr/local/zelvora/tmp/"};
inline constexpr PanelArchive kMnArchives[] = {
    {"zelvora-master-install.tar.gz", "/zelvoraphp7/install/zelvora-master-install.tar.gz", "/"},
    {"zelvora-bin-x86_64.tar.gz", "/zelvoraphp7/install/zelvora-bin-x86_64.tar.gz",
     "/usr/local/zelvora/core/"},
    {"zelvora-bin-nvirt-x86_64.tar.gz", "/zelvoraphp7/install/zelvora-bin-nvirt-x86_64.tar.gz",
     "/usr/local/zelvora/core/"},
};

// Restarted once the panel's files are in place.
inline constexpr std::string_view kWebServices[] = {"zlvstack-nginx", "zlvstack-fpm7"};
// Where the management node's archives put the panel's programs and libraries.
inline constexpr std::string_view kPanelProgramsDir = "/usr/local/zelvora/core/";
static_assert(kMnArchives[1].unpacked_into == kPanelProgramsDir &&
              kMnArchives[2].unpacked_into == kPanelProgramsDir);

// The release manifest on the installation's file-distribution server, and
// where the host keeps the serial of the last one it accepted.
release::ManifestSource ReleaseManifest(const NodeState& state);

// The manifest of `source`, fetched and checked, for a step that fetches files
// it lists: a refused manifest speaks for itself; anything else that keeps it
// from being read gets the step's words `failure` first.
Result<release::Manifest> FetchReleaseManifest(const release::ManifestSource& source,
                                               std::string_view failure);

// The compute node's software: its update program runs, then the panel's web
// services restart.
Status InstallSlaveSoftware(NodeState& state);

// The update program, unpacked moments before in a directory the panel's
// account may own, `unpacked` being the descriptor extraction wrote it
// through: what stands at its path, opened without following a link, must be
// that very file and root's own (owner root, one link, no write bit for group
// or others); it is made executable and run from the descriptor, so that
// nothing put at its name since, another file of root's or an older release's
// program, runs as root.
Status RunUpdateProgram(const NodeState& state, int unpacked);

// Makes the node control program set-user-ID and set-group-ID once its
// descriptor shows it is the file given to the panel's account (owner `owner`,
// one link), so that no file of root's linked in gets those bits.
Status SetNodeControlMode(const NodeState& state, uid_t owner);

// The management node's software: the whole panel tree given to the panel's
// account, the node control program set-user-ID and set-group-ID, the web
// services restarted, then the panel's updater run (it extends the database).
Status InstallMNSoftware(NodeState& state);

}  // namespace zelvora::install
