#include "buildinfo/build_info.h"

#include <string_view>

#include <fmt/format.h>

#include "base/output.h"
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
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '<':
      case '>':
      case '&': out += fmt::format("\\u{:04x}", c); continue;
      default: break;
    }
    if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Copy a whole valid sequence; anything else becomes U+FFFD.
      std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
      bool ok = len > 0 && i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      }
      if (!ok) {
        out += "\\ufffd";
        continue;
      }
      const std::string_view seq = s.substr(i, len);
      if (seq == "\xE2\x80\xA8" || seq == "\xE2\x80\xA9") {
        out += seq == "\xE2\x80\xA8" ? "\\u2028" : "\\u2029";
      } else {
        out += seq;
      }
      i += len - 1;
    }
  }
  out += '"';
}

}  // namespace

const Build& Current() {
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
