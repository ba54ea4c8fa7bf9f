// libFuzzer target: ReadOsRelease on arbitrary file content must not crash and
// must give what its documented line rules give, computed here independently.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/os_release.h"

namespace {

using zelvora::host::OsRelease;

// The rules of host/os_release.h, read the simple way: the whole text at once.
OsRelease Expected(std::string_view text) {
  constexpr std::size_t kMaxLineLength = 65535;
  OsRelease release;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (line.size() > kMaxLineLength) break;
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view value = line.substr(equals + 1);
    value = value.substr(0, value.find('='));
    std::string unquoted;
    for (char c : value) {
      if (c != '"') unquoted += c;
    }
    const std::string_view key = line.substr(0, equals);
    if (key == "NAME") release.name = unquoted;
    if (key == "VERSION_ID") release.version_id = unquoted;
  }
  return release;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = zelvora::fuzz::WriteInput("os-release", text);
  const zelvora::host::OsReleaseResult got = zelvora::host::ReadOsRelease(path);
  if (got.error) zelvora::fuzz::Broken("failed on a readable file", got.error->message());
  const OsRelease want = Expected(text);
  if (got.release.name != want.name) zelvora::fuzz::Broken("NAME differs", got.release.name);
  if (got.release.version_id != want.version_id) {
    zelvora::fuzz::Broken("VERSION_ID differs", got.release.version_id);
  }
  return 0;
}
