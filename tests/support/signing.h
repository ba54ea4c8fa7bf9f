// Detached signatures the way the release server publishes them (one line of
// base64: the Ed25519 signature of the line "zelvora-release-signature-v2
// <path>\n" followed by the content's 32-byte SHA-256 digest), made with the
// TEST-ONLY keys of tests/fixtures/keys.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::testing {

// The signature text of `content` published at `url_path` (such as
// "/php7/centos/kadrimoor.repo"), made with the private key in `key_path` (PEM);
// throws when the key cannot be read or used.
std::string SignatureOf(std::string_view content, std::string_view url_path,
                        const std::string& key_path);

// The same with a key of tests/fixtures/keys by name: "release-test.key" is the
// key the test build trusts; "other-test.key" is not.
std::string SignContent(std::string_view content, std::string_view url_path,
                        const std::string& key_name);

}  // namespace zelvora::testing
