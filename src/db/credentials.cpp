/*
 * Builds, checks and reads the credentials line, five fields joined by colons. Reading takes the
 * first line of the file, checks its final part at fixed offsets, and then splits the whole line
 * at its colons to fill a Credentials value. Each offset is derived from the field before it, so
 * changing one length moves everything that follows.
 */
#include "db/credentials.h"

#include <fcntl.h>
#include <fmt/format.h>

#include "base/gotext.h"
#include "base/secret_mask.h"
#include "fs/files.h"
#include "fs/safe_open.h"

namespace zelvora::db {
namespace {

// CredentialsLine writes this word and the check demands it, so changing it makes existing files
// invalid.
constexpr std::string_view kHostField = "localhost";

// Offsets of the fields in the 123-character final part of a valid line.
constexpr std::size_t kUserAt = kDbNameLength + 1;
// With field lengths of 15, 15, 30, 9 and 50, the user starts at 16, the password at 32, the host
// at 63 and enc at 73, which makes 123 in all.
constexpr std::size_t kPasswordAt = kUserAt + kUserLength + 1;
constexpr std::size_t kHostAt = kPasswordAt + kPasswordLength + 1;
constexpr std::size_t kEncAt = kHostAt + kHostField.size() + 1;
constexpr std::size_t kFinalPartLength = kEncAt + kEncLength;

// Compares ASCII ranges directly, so the locale has no influence on the result.
bool IsAlnumRun(std::string_view text) {
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::vector<std::string_view> SplitColons(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t colon = line.find(':', start);
    // For the last field colon is npos and the count is far too large; substr cuts it to what is
    // left.
    fields.push_back(line.substr(start, colon - start));
    if (colon == std::string_view::npos) return fields;
    start = colon + 1;
  }
}

Result<std::string> ReadFirstLine(const std::string& path) {
  // The panel's account owns the tree the file lives in: no link is followed
  // and a FIFO cannot stall the read.
  auto fd = fs::OpenRegularFile(path, O_RDONLY, fs::FinalLink::kNotFollowed);
  if (!fd) return WrapFail(fmt::format("Failed to open file {}", path), fd.error());
  return fs::ReadLineNFromFd(fd->get(), path, 0);
}

}  // namespace

std::string CredentialsLine(std::string_view db_name, std::string_view user,
                            std::string_view password, std::string_view enc) {
  return fmt::format("{}:{}:{}:{}:{}", db_name, user, password, kHostField, enc);
}

// The pattern "[a-zA-Z0-9]{15}:[a-zA-Z0-9]{15}:[a-zA-Z0-9]{30}:localhost:[a-zA-Z0-9]{50}$"
// has one length only, so it matches exactly when the last 123 characters have
// that form; checked directly, with no regular-expression engine to run away on
// a long line.
bool IsValidCredentialsLine(std::string_view line) {
  // Guards the subtraction below, which would wrap around for a shorter line.
  if (line.size() < kFinalPartLength) return false;
  const std::string_view part = line.substr(line.size() - kFinalPartLength);
  // The colon stands one place before each field's offset, hence the - 1.
  return IsAlnumRun(part.substr(0, kDbNameLength)) && part[kUserAt - 1] == ':' &&
         IsAlnumRun(part.substr(kUserAt, kUserLength)) && part[kPasswordAt - 1] == ':' &&
         IsAlnumRun(part.substr(kPasswordAt, kPasswordLength)) && part[kHostAt - 1] == ':' &&
         part.substr(kHostAt, kHostField.size()) == kHostField && part[kEncAt - 1] == ':' &&
         IsAlnumRun(part.substr(kEncAt, kEncLength));
}

std::vector<std::string> CredentialsLineSecrets(std::string_view line) {
  // The secrets are found by position alone, so a line of another form gives an empty list.
  if (!IsValidCredentialsLine(line)) return {};
  const std::string_view part = line.substr(line.size() - kFinalPartLength);
  return {std::string(part.substr(kPasswordAt, kPasswordLength)),
          std::string(part.substr(kEncAt, kEncLength))};
}

Result<Credentials> DbGetCredentialsFrom(const std::string& path) {
  auto line = ReadFirstLine(path);
  if (!line) {
    return WrapFail(fmt::format("Failed to read DB connection settings from {}", path),
                    line.error());
  }
  if (!IsValidCredentialsLine(*line)) {
    // The message names only the path: a line of unknown form offers no secrets to mask, so its
    // content is left out.
    return Fail(fmt::format("Existing DB connection settings in {} are invalid", path));
  }
  const std::vector<std::string_view> fields = SplitColons(*line);
  // The check looks at the last 123 characters only. A line with "x:" in front of a valid part
  // passes it but splits into six fields and is refused here.
  if (fields.size() != 5) {
    return Fail(
        fmt::format("Failed to extract DB connection settings from {}. Content of the file: {}",
                    gotext::Quote(path), MaskSecrets(*line, CredentialsLineSecrets(*line))));
  }
  // The line holds database, user, password; Credentials takes the user first.
  return Credentials{std::string(fields[1]), std::string(fields[0]), std::string(fields[2])};
}

Result<Credentials> DbGetCredentials(std::string_view root) {
  // The root is a plain prefix: "/mnt" gives "/mnt" followed directly by kCredentialsFile.
  return DbGetCredentialsFrom(fmt::format("{}{}", root, kCredentialsFile));
}

}  // namespace zelvora::db
