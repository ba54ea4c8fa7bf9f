/*
 * Turns the build settings into a one-line JSON report. Current copies them once into a static
 * Build, VersionReport passes each field through AppendJsonString, and DumpVersion writes the
 * result with a line end. The keys are fixed literals, so only the values need escaping.
 */
#include "buildinfo/build_info.h"

#include <fmt/format.h>

#include <string_view>

#include "base/output.h"
#include "base/text.h"
#include "settings/build_settings.h"

namespace zelvora::buildinfo {
namespace {

// A JSON string in the escaping that HTML-safe encoders use: quotes, backslash
// and control characters escaped, '<' '>' '&' and the two Unicode line
// separators as \u escapes, invalid UTF-8 bytes replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // In these cases continue moves on to the next byte of the text; only a byte that reaches
    // default goes on to the range checks below.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '<':
      case '>':
      case '&':
        out += fmt::format("\\u{:04x}", c);
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Copy a whole valid sequence; anything else becomes U+FFFD.
      const auto [rune, len] = DecodeRune(s.substr(i));
      // The length tells a decoding error from a U+FFFD that is really in the text: that one takes
      // three bytes and is copied unchanged.
      if (rune == kRuneError && len == 1) {
        out += "\\ufffd";
        continue;
      }
      if (rune == 0x2028 || rune == 0x2029) {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(rune));
      } else {
        out += s.substr(i, len);
      }
      // The loop's own ++i adds the last byte, so a three-byte rune moves i by 3 in all.
      i += len - 1;
    }
  }
  out += '"';
}

}  // namespace

const Build& Current() {
  // Built on the first call; later calls return the same object, so the reference may be kept.
  static const Build build{std::string(settings::kVersion), std::string(settings::kCommitHash),
                           std::string(settings::kBuildNumber), std::string(settings::kBuildDate)};
  return build;
}

std::string VersionReport(const Build& build) {
  std::string out = "{\"Version\":";
  AppendJsonString(out, build.version);
  out += ",\"CommitHash\":";
  AppendJsonString(out, build.commit_hash);
  out += ",\"BuildNumber\":";
  AppendJsonString(out, build.build_number);
  out += ",\"Date\":";
  AppendJsonString(out, build.date);
  out += '}';
  return out;
}

void DumpVersion() { WriteOut(VersionReport(Current()) + "\n"); }

}  // namespace zelvora::buildinfo
