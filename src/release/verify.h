// Release archives are checked before anything in them is unpacked or run.
// Each archive is published with a detached signature at its address plus
// ".sig": one line of base64, the Ed25519 signature of the archive's SHA-256
// digest, made with the release key whose public half is built into the
// installer (settings::kReleasePublicKey, base64 of the DER public key).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/download.h"

namespace zelvora::release {

// Fetches url + ".sig" and checks the archive at path against it. Every
// failure names the archive and has kind kVerification.
Status VerifyArchive(const std::string& path, const std::string& url,
                     const net::DownloadOptions& options = {});

// Checks the archive at path against a signature text (base64, surrounding
// white space ignored) with a base64 DER public key.
Status VerifyArchiveSignature(const std::string& path, std::string_view signature_text,
                              std::string_view public_key_base64);

// The SHA-256 digest of the file at path, read in a stream.
Result<std::string> Sha256File(const std::string& path);

// Strict base64 (standard alphabet, padding required); nullopt on anything else.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace zelvora::release
