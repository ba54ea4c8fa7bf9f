// Secrets in messages: the generated database password and the panel's key
// must never reach the terminal, the log or an error text. Every message that
// could quote one (a statement, the credentials line, a child's captured
// output) passes through MaskSecrets first, so the one mask below is all an
// operator ever sees in their place.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelvora::common {

inline constexpr std::string_view kSecretMask = "******";

// text with every occurrence of each non-empty secret replaced by kSecretMask.
// Occurrences are found in the original text from left to right; where two
// secrets start at the same place, the longer one is masked.
std::string MaskSecrets(std::string_view text, std::span<const std::string> secrets);

}  // namespace zelvora::common
