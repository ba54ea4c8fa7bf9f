// Release archives are checked before anything in them is unpacked or run.
// Each archive is published with a detached signature at its address plus
// ".sig": one line of base64, the Ed25519 signature of the archive's SHA-256
// digest, made with the release key whose public half is built into the
// installer (settings::kReleasePublicKey, base64 of the DER public key).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/download.h"
#include "release/archive_file.h"

namespace zelvora::release {

// The longest signature text accepted: a signature line is 88 characters.
inline constexpr std::size_t kMaxSignatureBytes = 4096;

// Fetches url + ".sig" and checks the open archive against it, hashing the
// descriptor from its first byte. Every failure names the archive and has
// kind kVerification.
Status VerifyArchive(ArchiveFile& archive, const std::string& url,
                     const net::DownloadOptions& options = {});

// Checks the file open at fd, hashed from its first byte, against a signature
// text (base64, surrounding white space ignored) with a base64 DER public key.
// Failures read "failed to verify <what>: <reason>" with kind kVerification,
// `what` being, say, `archive "/usr/local/zelvora/tmp/x.tar.gz"`.
Status VerifySignature(int fd, std::string_view what, std::string_view signature_text,
                       std::string_view public_key_base64);

// The SHA-256 digest of the file open at fd, read from its first byte
// (whatever its offset); name appears in a read failure.
Result<std::string> Sha256Of(int fd, const std::string& name);

// Strict base64 (standard alphabet, padding required); nullopt on anything else.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace zelvora::release
