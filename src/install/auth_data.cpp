#include "install/auth_data.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/gotext.h"
#include "fs/files.h"
#include "fs/pending_file.h"
#include "fs/rand_string.h"
#include "fs/safe_open.h"
#include "host/accounts.h"
#include "install/identity.h"
#include "logger/logger.h"

namespace zelvora::install {
namespace {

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
Status Restrict(int fd, const std::string& path, gid_t gid) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrnoFail(errno, "stat", path);
  if ((st.st_uid != kOwnerUid || st.st_gid != gid) && ::fchown(fd, kOwnerUid, gid) != 0) {
    return ErrnoFail(errno, "chown", path);
  }
  if ((st.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0) {
    return ErrnoFail(errno, "chmod", path);
  }
  return {};
}

}  // namespace

bool IsValidAuthLine(std::string_view line) {
  const std::size_t colon = static_cast<std::size_t>(kAuthPartLength);
  return line.size() == 2 * colon + 1 && line[colon] == ':' && IsAuthPart(line.substr(0, colon)) &&
         IsAuthPart(line.substr(colon + 1));
}

Result<gid_t> PanelGroup(const NodeState& state) {
  auto ids = host::GetUsersUidGid(kPanelAccount, state.root);
  if (!ids) {
    return WrapFail(fmt::format("failed to find the group of the system account {}",
                                gotext::Quote(kPanelAccount)),
                    ids.error());
  }
  return static_cast<gid_t>(ids->gid);
}

Result<AuthData> PrepareAuthData(const NodeState& state) {
  const std::string_view shown = kAuthDataFile;
  const std::string path = state.Path(shown);
  // Whatever stands at the path, a link included, is read back (and refused
  // unless it is a regular file); only an empty path gets a new pair.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    logger::Get().log.Info("** Reading existing authentication data");
    return ReadAuthData(state);
  }
  logger::Get().log.Info("** Generating authentication data");
  const std::string context = fmt::format("Failed to write authntication data to {}", shown);
  auto gid = PanelGroup(state);
  if (!gid) return WrapFail(context, gid.error());
  AuthData data;
  data.auth_id = fs::RandString(kAuthPartLength);
  data.auth_key = fs::RandString(kAuthPartLength);
  const std::string line = fmt::format("{}:{}\n", data.auth_id, data.auth_key);
  if (auto written = fs::WriteOwnedFile(path, line, kFileMode, kOwnerUid, *gid); !written) {
    return WrapFail(context, written.error());
  }
  return data;
}

Result<AuthData> ReadAuthData(const NodeState& state) {
  const std::string_view shown = kAuthDataFile;
  const std::string path = state.Path(shown);
  const std::string read_context = fmt::format("Failed to read authntication data from {}", shown);
  const std::string restrict_context =
      fmt::format("Failed to restrict access to authentication data in {}", shown);
  auto gid = PanelGroup(state);
  if (!gid) return WrapFail(restrict_context, gid.error());
  // One descriptor for everything: the account that owns the data directory
  // cannot swap the file between the checks, the ownership change and the read.
  auto file = fs::OpenRegularFile(path, O_RDONLY, fs::FinalLink::kNotFollowed);
  if (!file) return WrapFail(read_context, file.error());
  // Root made the file: one of another owner, or one with a second name (a
  // file of root's linked in), is not given to the panel's group.
  if (auto own = fs::CheckOpenedFile(file->get(), path, {.owner = kOwnerUid}); !own) {
    return WrapFail(restrict_context, own.error());
  }
  // Nor is a file of root's that is not authentication data (one renamed in
  // from elsewhere): it is read and checked before the group may read it.
  auto line = fs::ReadLineNFromFd(file->get(), path, 0);
  if (!line) return WrapFail(read_context, line.error());
  if (!IsValidAuthLine(*line)) {
    return Fail(fmt::format("Existing authentication data in {} is invalid", shown));
  }
  if (auto restricted = Restrict(file->get(), path, *gid); !restricted) {
    return WrapFail(restrict_context, restricted.error());
  }
  const std::size_t colon = line->find(':');
  return AuthData{line->substr(0, colon), line->substr(colon + 1)};
}

}  // namespace zelvora::install
