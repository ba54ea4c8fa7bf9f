/*
 * Signs the given entries and returns what the release verification makes of them.
 */
#include "support/manifest_listing.h"

#include <gtest/gtest.h>

#include <chrono>

#include "settings/build_settings.h"

namespace zelvora::testing {

release::Manifest Listing(const std::vector<ManifestEntry>& files) {
  auto manifest =
      release::VerifyManifest("test manifest", SignManifest({.files = files}),
                              settings::kReleasePublicKey, std::chrono::system_clock::now());
  EXPECT_TRUE(manifest) << manifest.error().message();
  // EXPECT_TRUE does not end the test, so a refusal still needs a value to return.
  return manifest ? *manifest : release::Manifest{};
}

}  // namespace zelvora::testing
