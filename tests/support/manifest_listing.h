// The release manifest object the fetching of release files takes, for tests
// of that fetching: a manifest signed with the TEST-ONLY release key and read
// back through the installer's own check.
#pragma once

#include "release/manifest.h"
#include "support/signing.h"

namespace zelvora::testing {

// The manifest listing `files` (serial 1, expiring in 2099); a test fails when
// the installer refuses it.
release::Manifest Listing(const std::vector<ManifestEntry>& files);

}  // namespace zelvora::testing
