// The fuzz targets' view of the database layer's text readers, with a C
// interface (this code is built with g++, the libFuzzer driver with clang).
// Each function checks its own properties and returns 0, or prints what broke
// and returns 1.
#include <cstdio>
#include <string>
#include <string_view>

#include "db/credentials.h"
#include "logger/logger.h"

namespace {

int Broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  return 1;
}

}  // namespace

extern "C" void zelvora_fuzz_set_log_directory(const char* dir) {
  zelvora::logger::Options options;
  options.directory = dir;
  zelvora::logger::UseForTesting(options);
}

// A credentials file: either its first line's five fields come back, or the
// message holds neither the password nor the key of the line.
extern "C" int zelvora_fuzz_credentials(const char* path, const char* data, size_t size) {
  const std::string_view content(data, size);
  std::string_view line = content.substr(0, content.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto creds = zelvora::db::DbGetCredentialsFrom(path);
  const std::vector<std::string> secrets = zelvora::db::CredentialsLineSecrets(line);
  if (creds) {
    if (!zelvora::db::IsValidCredentialsLine(line)) return Broken("accepted an invalid line", line);
    if (creds->password.size() != 30 || creds->user.size() != 15) {
      return Broken("wrong field lengths", line);
    }
    if (creds->database.size() < 15 || !line.starts_with(creds->database)) {
      return Broken("wrong database name", line);
    }
    return 0;
  }
  const std::string& message = creds.error().message();
  for (const std::string& secret : secrets) {
    if (message.find(secret) != std::string::npos) return Broken("secret in message", message);
  }
  return 0;
}
