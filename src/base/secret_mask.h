// Secrets in messages: the generated database password and the panel's key
// must never reach the terminal, the log or an error text. Every message that
// could quote one (a statement, the credentials line, a child's captured
// output) passes through MaskSecrets first, so the one mask below is all an
// operator ever sees in their place.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelvora {

inline constexpr std::string_view kSecretMask = "******";
// Pieces of a secret this long are masked too: a server quotes at most 80
// characters of a statement near an error, and a client cuts its error text,
// either of which can cut a secret short.
inline constexpr std::size_t kMinSecretPiece = 8;

// text with every occurrence of each non-empty secret, and every run of at
// least kMinSecretPiece characters found inside one, replaced by kSecretMask.
// The text is read from left to right, masking the longest match at each place.
std::string MaskSecrets(std::string_view text, std::span<const std::string> secrets);

}  // namespace zelvora
