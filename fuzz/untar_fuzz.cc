// libFuzzer target: UntarGz of arbitrary bytes must never write outside its
// target directory, create links, or crash. Each input is extracted into a
// fresh directory below a private sandbox, and the whole sandbox is then
// checked: the target directory must be the sandbox's only entry.
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "coverage.h"

extern "C" int zelvora_fuzz_untar(const char* dst, int fd);
extern "C" void zelvora_fuzz_set_log_directory(const char* dir);

namespace {

std::string sandbox;
std::string target;
bool violation = false;

int Check(const char* path, const struct stat* st, int type, struct FTW*) {
  const std::string p(path);
  if (p == sandbox) return 0;
  if (p != target && p.compare(0, target.size() + 1, target + "/") != 0) {
    fprintf(stderr, "written outside the target directory: %s\n", path);
    violation = true;
  }
  if (type == FTW_SL || S_ISLNK(st->st_mode)) {
    fprintf(stderr, "link created: %s\n", path);
    violation = true;
  }
  if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode) && !S_ISLNK(st->st_mode)) {
    fprintf(stderr, "special file created: %s\n", path);
    violation = true;
  }
  return 0;
}

int Remove(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

std::string logs;

void RemoveSandbox() {
  ::nftw(sandbox.c_str(), Remove, 32, FTW_PHYS | FTW_DEPTH);
  ::nftw(logs.c_str(), Remove, 32, FTW_PHYS | FTW_DEPTH);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/zelvora-fuzz-XXXXXX";
  sandbox = ::mkdtemp(tmpl);
  target = sandbox + "/target";
  logs = sandbox + "-log";
  ::mkdir(logs.c_str(), 0700);
  zelvora_fuzz_set_log_directory(logs.c_str());
  ::atexit(RemoveSandbox);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ::mkdir(target.c_str(), 0755);
  const int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  ::lseek(fd, 0, SEEK_SET);
  zelvora_fuzz_untar(target.c_str(), fd);
  if (::fcntl(fd, F_GETFD) < 0) {
    fprintf(stderr, "UntarGz closed the caller's descriptor\n");
    abort();
  }
  ::close(fd);
  ::nftw(sandbox.c_str(), Check, 32, FTW_PHYS);
  if (violation) abort();
  ::nftw(target.c_str(), Remove, 32, FTW_PHYS | FTW_DEPTH);
  return 0;
}
