// The last database step of a management node: where the node itself can be
// reached, its host name and OS version, and two client-area settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/session.h"
#include "install/node_state.h"

namespace zelvora::install {

// The values the statements store.
struct NodeFacts {
  std::string ip;
  std::string hostname;
  std::string os_version;
};

// The five statements, in order, each value escaped for the session as the
// content of a string literal.
std::vector<std::string> PostInstallationStatements(const db::Session& session,
                                                    const NodeFacts& facts);

// Gathers the outbound address, the host name and the OS version, then runs
// the statements in one session as the panel's account, logging each.
// Returns the address.
Result<std::string> DbPostInstallationChanges(const NodeState& state);

}  // namespace zelvora::install
