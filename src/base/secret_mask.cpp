/*
 * Replaces secrets and their longer pieces in one pass: at each position MaskSecrets skips the
 * longest qualifying match LongestPiece finds in any secret, or copies one character.
 */
#include "base/secret_mask.h"

#include <algorithm>

namespace zelvora {
namespace {

// The length of the longest start of rest that occurs anywhere in secret.
std::size_t LongestPiece(std::string_view rest, std::string_view secret) {
  std::size_t best = 0;
  // Stops once the rest of secret is too short to beat best.
  for (std::size_t from = 0; from + best < secret.size(); ++from) {
    std::size_t n = 0;
    while (n < rest.size() && from + n < secret.size() && rest[n] == secret[from + n]) ++n;
    best = std::max(best, n);
  }
  return best;
}

}  // namespace

std::string MaskSecrets(std::string_view text, std::span<const std::string> secrets) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t masked = 0;
    for (const std::string& secret : secrets) {
      const std::size_t piece = LongestPiece(text.substr(i), secret);
      // Of a 10-character secret, 8 characters in a row are masked and 7 are not; a 3-character
      // secret is masked only whole. An empty one gives piece 0.
      if (piece > 0 && (piece == secret.size() || piece >= kMinSecretPiece)) {
        masked = std::max(masked, piece);
      }
    }
    if (masked > 0) {
      out += kSecretMask;
      i += masked;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace zelvora
