// The release manifest: one signed list of every file of a release that the
// installer fetches from the panel's servers, so that files are checked as one
// set and an older set, however validly signed once, is not taken again
// (docs/release-signing.md):
//
//   zelvora-release-manifest-v1
//   serial 42
//   expires 2026-06-30T00:00:00Z
//   file /php7/centos/kadrimoor.repo 245 <SHA-256 of the file, 64 lower-case hex digits>
//   file /zelvoraphp7/install/zelvora-slave-install.tar.gz 18342 <...>
//   signature <base64 of the Ed25519 signature of every byte above this line>
//
// Each line ends with a line feed. A file is named by the URL path the
// installer asks its server for. The signature is made with the release key
// whose public half is built into the installer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/download.h"

namespace zelvora::release {

// The first line; a new form of the manifest gets a new word, so that nothing
// signed for one form passes for another.
inline constexpr std::string_view kManifestTag = "zelvora-release-manifest-v1";
// A manifest lists a handful of files; anything much longer is not one.
inline constexpr std::size_t kMaxManifestBytes = 64 << 10;

struct ManifestFile {
  std::string path;    // the URL path
  std::uint64_t size;  // in bytes
  std::string sha256;  // the 32 raw bytes of its digest
};

struct Manifest {
  std::uint64_t serial = 0;
  std::chrono::sys_seconds expires{};
  std::vector<ManifestFile> files;

  // The file listed under the URL path, or nullptr.
  const ManifestFile* Find(std::string_view path) const;
};

// Checks the manifest's text: its signature with the base64 DER public key,
// its form, and that it has not expired at `now`. Failures have kind
// kVerification and read "failed to verify <what>: <reason>", the reason being
// "malformed signature", "signature does not match", "malformed manifest: line
// 3: ..." or "expired at 2024-01-01T00:00:00Z".
Result<Manifest> VerifyManifest(std::string_view what, std::string_view text,
                                std::string_view public_key_base64,
                                std::chrono::system_clock::time_point now);

// Where a release's manifest is published, and where this host keeps the
// serial of the last manifest it accepted (in a directory only root may enter,
// fs::OpenStateDirectory).
struct ManifestSource {
  std::string url;
  std::string serial_file;
};

// Fetches the manifest (at most kMaxManifestBytes), checks it with the release
// key built into the installer (VerifyManifest), refuses a serial below the
// last one this host accepted, and keeps a higher serial as the last accepted.
// Failures of the manifest have kind kVerification and read `failed to verify
// release manifest "<url>": <reason>`: "no manifest: <why the fetch failed>",
// VerifyManifest's, or "serial 41 is below 42, the last serial this host
// accepted". Failures to read or keep the serial are the file's own.
Result<Manifest> FetchManifest(const ManifestSource& source, const net::DownloadOptions& options);

}  // namespace zelvora::release
