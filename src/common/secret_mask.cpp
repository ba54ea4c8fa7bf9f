/*
 * Copies the text in one left-to-right pass, putting the mask in place of the longest secret that
 * starts at each position.
 */
#include "common/secret_mask.h"

namespace zelvora::common {

std::string MaskSecrets(std::string_view text, std::span<const std::string> secrets) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t longest = 0;
    for (const std::string& secret : secrets) {
      if (!secret.empty() && secret.size() > longest && text.substr(i).starts_with(secret)) {
        longest = secret.size();
      }
    }
    if (longest > 0) {
      // The mask has the same length for every secret, so it does not show how long the secret
      // was.
      out += kSecretMask;
      i += longest;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace zelvora::common
