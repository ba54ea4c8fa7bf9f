// Release manifests the way the release server publishes them
// (docs/release-signing.md): the lines "zelvora-release-manifest-v1", "serial N",
// "expires <UTC time>" and one "file <URL path> <size> <SHA-256 in hex>" per
// file, then "signature <base64 of the Ed25519 signature of every byte above>",
// made with the TEST-ONLY keys of tests/fixtures/keys. Written out here rather
// than taken from the installer, so that a change of the installer's form fails
// the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::testing {

struct ManifestEntry {
  std::string path;     // the URL path it is listed under
  std::string content;  // its size and digest are listed
};

struct ManifestSpec {
  std::uint64_t serial = 1;
  std::string expires = "2099-01-01T00:00:00Z";
  std::vector<ManifestEntry> files{};
};

// The lines above the signature line.
std::string ManifestBody(const ManifestSpec& spec);

// The base64 Ed25519 signature of message made with the private key in
// key_path (PEM); throws when the key cannot be read or used.
std::string SignatureOf(std::string_view message, const std::string& key_path);

// The signed manifest: its body and signature line, signed with a key of
// tests/fixtures/keys by name: "release-test.key" is the key the test build
// trusts; "other-test.key" is not.
std::string SignManifest(const ManifestSpec& spec,
                         const std::string& key_name = "release-test.key");

// The path of a key of tests/fixtures/keys.
std::string TestKeyPath(const std::string& key_name);

}  // namespace zelvora::testing
