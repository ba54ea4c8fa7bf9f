#include "install/auth_data.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/gotext.h"
#include "base/output.h"
#include "fs/files.h"
#include "fs/logged_fd.h"
#include "fs/rand_string.h"
#include "host/accounts.h"
#include "logger/logger.h"

namespace zelvora::install {
namespace {

constexpr std::string_view kSystemAccount = "zelvora";
constexpr uid_t kOwnerUid = 0;
constexpr mode_t kFileMode = 0640;

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsAuthPart(std::string_view part) {
  if (part.size() != static_cast<std::size_t>(kAuthPartLength)) return false;
  for (char c : part) {
    if (!IsAsciiAlnum(c)) return false;
  }
  return true;
}

// Gives the open file to root and the panel's group with kFileMode, changing
// only what differs.
Status Restrict(int fd, const struct stat& st, const std::string& path, gid_t gid) {
  if ((st.st_uid != kOwnerUid || st.st_gid != gid) && ::fchown(fd, kOwnerUid, gid) != 0) {
    return ErrnoFail(errno, "chown", path);
  }
  if ((st.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0) {
    return ErrnoFail(errno, "chmod", path);
  }
  return {};
}

// Creates or truncates the file without following a link at its path, and
// makes it root's and the group's, mode 0640 whatever the mask, before the
// secret is written.
Status WriteSecretFile(const std::string& path, std::string_view content, gid_t gid) {
  const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) return ErrnoFail(errno, "open", path);
  fs::LoggedFd fd(raw, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ErrnoFail(errno, "stat", path);
  if (auto restricted = Restrict(fd.get(), st, path, gid); !restricted) return restricted;
  if (auto written = WriteAll(fd.get(), content, path); !written) return written;
  if (::close(fd.release()) != 0) return ErrnoFail(errno, "close", path);
  return {};
}

// Brings an existing regular file to the state a new one gets. An entry that
// cannot be opened, or is no regular file, is left to the reading to report.
Status TightenExisting(const std::string& path, gid_t gid) {
  // O_NONBLOCK: a FIFO at the path must not stall the installation here.
  const int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) return {};
  fs::LoggedFd fd(raw, path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ErrnoFail(errno, "stat", path);
  if (!S_ISREG(st.st_mode)) return {};
  return Restrict(fd.get(), st, path, gid);
}

}  // namespace

bool IsValidAuthLine(std::string_view line) {
  const std::size_t colon = static_cast<std::size_t>(kAuthPartLength);
  return line.size() == 2 * colon + 1 && line[colon] == ':' && IsAuthPart(line.substr(0, colon)) &&
         IsAuthPart(line.substr(colon + 1));
}

Result<gid_t> PanelGroup() {
  auto ids = host::GetUsersUidGid(kSystemAccount);
  if (!ids) {
    return WrapFail(fmt::format("failed to find the group of the system account {}",
                                gotext::Quote(kSystemAccount)),
                    ids.error());
  }
  return static_cast<gid_t>(ids->gid);
}

Result<AuthData> PrepareAuthData() {
  return PrepareAuthDataAt(std::string(kAuthDataFile), PanelGroup);
}

Result<AuthData> ReadAuthData() { return ReadAuthDataAt(std::string(kAuthDataFile), PanelGroup); }

Result<AuthData> PrepareAuthDataAt(const std::string& path, const GroupLookup& group) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    logger::Get().log.Info("** Reading existing authentication data");
    return ReadAuthDataAt(path, group);
  }
  logger::Get().log.Info("** Generating authentication data");
  const std::string context = fmt::format("Failed to write authntication data to {}", path);
  auto gid = group();
  if (!gid) return WrapFail(context, gid.error());
  AuthData data;
  data.auth_id = fs::RandString(kAuthPartLength);
  data.auth_key = fs::RandString(kAuthPartLength);
  const std::string line = fmt::format("{}:{}\n", data.auth_id, data.auth_key);
  if (auto written = WriteSecretFile(path, line, *gid); !written) {
    return WrapFail(context, written.error());
  }
  return data;
}

Result<AuthData> ReadAuthDataAt(const std::string& path, const GroupLookup& group) {
  const std::string restrict_context =
      fmt::format("Failed to restrict access to authentication data in {}", path);
  auto gid = group();
  if (!gid) return WrapFail(restrict_context, gid.error());
  if (auto tightened = TightenExisting(path, *gid); !tightened) {
    return WrapFail(restrict_context, tightened.error());
  }
  auto line = fs::ReadLineNFromFile(path, 0);
  if (!line) {
    return WrapFail(fmt::format("Failed to read authntication data from {}", path), line.error());
  }
  if (!IsValidAuthLine(*line)) {
    return Fail(fmt::format("Existing authentication data in {} is invalid", path));
  }
  const std::size_t colon = line->find(':');
  return AuthData{line->substr(0, colon), line->substr(colon + 1)};
}

}  // namespace zelvora::install
