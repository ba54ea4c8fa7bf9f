// Fuzz target: the database credentials file of any content. Reading it may
// not crash; what it accepts is a valid first line with its fields' lengths,
// and no message carries a password or key of its input.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/credentials.h"
#include "fuzz_support.h"

using zelvora::fuzz::Broken;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  std::string_view line = content.substr(0, content.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string path = zelvora::fuzz::WriteInput("zelvora.conf", content);
  auto creds = zelvora::db::DbGetCredentialsFrom(path);
  if (creds) {
    if (!zelvora::db::IsValidCredentialsLine(line)) Broken("accepted an invalid line", line);
    if (creds->password.size() != 30 || creds->user.size() != 15) {
      Broken("wrong field lengths", line);
    }
    if (creds->database.size() < 15 || !line.starts_with(creds->database)) {
      Broken("wrong database name", line);
    }
    return 0;
  }
  const std::string& message = creds.error().message();
  for (const std::string& secret : zelvora::db::CredentialsLineSecrets(line)) {
    if (message.find(secret) != std::string::npos) Broken("secret in message", message);
  }
  return 0;
}
