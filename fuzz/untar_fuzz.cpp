// Fuzz target: the extraction engine behind UntarGz, fed any bytes as a
// verified archive could hold them, must never write outside its target
// directory, create links or special files, close the caller's descriptor, or
// crash. Each input is extracted into a fresh directory below a private
// sandbox, and the whole sandbox is then checked: the target directory must be
// its only entry.
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "release/untar_internal.h"

namespace {

std::string sandbox;
std::string target;
bool violation = false;

int Check(const char* path, const struct stat* st, int type, struct FTW*) {
  const std::string p(path);
  if (p == sandbox) return 0;
  if (p != target && p.compare(0, target.size() + 1, target + "/") != 0) {
    std::fprintf(stderr, "written outside the target directory: %s\n", path);
    violation = true;
  }
  if (type == FTW_SL || S_ISLNK(st->st_mode)) {
    std::fprintf(stderr, "link created: %s\n", path);
    violation = true;
  }
  if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode) && !S_ISLNK(st->st_mode)) {
    std::fprintf(stderr, "special file created: %s\n", path);
    violation = true;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (sandbox.empty()) {
    sandbox = zelvora::fuzz::WorkDir() + "/sandbox";
    target = sandbox + "/target";
    ::mkdir(sandbox.c_str(), 0755);
  }
  ::mkdir(target.c_str(), 0755);
  const int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    zelvora::fuzz::Broken("memfd", "failed");
  }
  ::lseek(fd, 0, SEEK_SET);
  (void)zelvora::release::internal::UntarGzStream(target, fd);
  if (::fcntl(fd, F_GETFD) < 0) zelvora::fuzz::Broken("UntarGz", "closed the caller's descriptor");
  ::close(fd);
  ::nftw(sandbox.c_str(), Check, 32, FTW_PHYS);
  if (violation) zelvora::fuzz::Broken("extraction", "left the target directory's rules");
  zelvora::fuzz::RemoveTree(target);
  return 0;
}
