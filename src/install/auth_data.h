// The identifier and key that register a KVM virtualization node with its
// master: generated once and stored in the node's data directory, read back
// and checked by every later installation so that the node keeps its identity.
//
// The file holds a secret: it is mode 0640, owner root, group the primary group
// of the panel's system account, so that the panel's own software can read it
// and other local users cannot. A file left by an earlier run is brought to the
// same state when it is read back and found valid; an invalid one keeps its
// owner and mode. The data directory belongs to the panel's
// account, so the file is opened once without following a link and without
// blocking on a pipe, must be a regular file ("<path> is a named pipe, not a
// regular file") that root owns and that has one link (not a file of root's
// linked in from elsewhere), and is re-owned and read through that one
// descriptor. The key never reaches the log.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "install/identity.h"
#include "install/node_state.h"

namespace zelvora::install {

// Letters and digits on each side of the colon.
inline constexpr int kAuthPartLength = 50;

// Generates and stores a new pair when nothing stands at the path (not even a
// link), otherwise returns what ReadAuthData returns.
Result<AuthData> PrepareAuthData(const NodeState& state);

// Reads line 0 of the file and returns its pair when it has the form
// "<50 letters or digits>:<50 letters or digits>".
Result<AuthData> ReadAuthData(const NodeState& state);

// The group the file is given to: the primary group of the panel's system
// account, created earlier in the sequence; when the account is missing, the
// lookup fails and nothing is written.
Result<gid_t> PanelGroup(const NodeState& state);

// True when line is exactly 50 ASCII letters or digits, a colon and 50 more.
bool IsValidAuthLine(std::string_view line);

}  // namespace zelvora::install
