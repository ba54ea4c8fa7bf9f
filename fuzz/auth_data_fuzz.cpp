// libFuzzer target: reading the authentication data file of arbitrary content
// must not crash; it accepts exactly a first line of 50 letters or digits, a
// colon and 50 more, returns that pair, and no message shows the key.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "install/auth_data.h"
#include "proc/runner.h"

namespace {

bool AlnumRun(std::string_view s) {
  for (unsigned char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A host's tree in the work directory whose panel's account has the running
// user's group; the file read is its authentication data.
const std::string& Root() {
  static const std::string root = [] {
    const std::string& dir = zelvora::fuzz::WorkDir();
    for (const char* sub :
         {"/etc", "/usr", "/usr/local", "/usr/local/zelvora", "/usr/local/zelvora/data"}) {
      ::mkdir((dir + sub).c_str(), 0755);
    }
    zelvora::fuzz::WriteInput(
        "etc/passwd",
        fmt::format("zelvora:x:{}:{}::/usr/local/zelvora:/sbin/nologin\n", ::getuid(), ::getgid()));
    return dir;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const bool valid = line.size() == 101 && line[50] == ':' && AlnumRun(line.substr(0, 50)) &&
                     AlnumRun(line.substr(51));
  if (zelvora::install::IsValidAuthLine(line) != valid) {
    zelvora::fuzz::Broken("IsValidAuthLine disagrees", line);
  }
  static zelvora::proc::HostRunner runner;  // runs nothing: the step reads a file
  const zelvora::install::NodeState state{.runner = runner, .root = Root()};
  zelvora::fuzz::WriteInput(std::string(zelvora::install::kAuthDataFile).substr(1), text);
  auto got = zelvora::install::ReadAuthData(state);
  if (!got) {
    if (valid) zelvora::fuzz::Broken("refused a valid line", got.error().message());
    // A key of the generated form must not show, whatever stands before it.
    const std::string_view key = line.substr(line.find(':') + 1);
    if (line.find(':') != std::string_view::npos && key.size() == 50 && AlnumRun(key) &&
        got.error().message().find(key) != std::string::npos) {
      zelvora::fuzz::Broken("key in message", got.error().message());
    }
    return 0;
  }
  if (!valid) zelvora::fuzz::Broken("accepted an invalid line", line);
  if (got->auth_id + ":" + got->auth_key != line) zelvora::fuzz::Broken("pair differs", line);
  return 0;
}
