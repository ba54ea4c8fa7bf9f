// Extraction from any descriptor, the engine behind UntarGz. Internal to
// release/: only a VerifiedArchive may reach extraction, so no other layer
// includes this (scripts/check_layers.py refuses it); the extraction tests,
// benchmark and fuzz target feed it archives they built.
#pragma once

#include <string>

#include "base/error.h"

namespace zelvora::release::internal {

// UntarGz's extraction of the gzip-compressed tar stream read from fd, from its
// current offset; the descriptor stays open.
Status UntarGzStream(const std::string& dst, int fd);

}  // namespace zelvora::release::internal
