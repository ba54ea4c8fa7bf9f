// libFuzzer target for the database layer's reader of outside text: the
// credentials-line reader (ZELVORA_FUZZ_TARGET=credentials, the input being
// the file). It may not crash, and no message may carry a password or key of
// its input.
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "coverage.h"

extern "C" int zelvora_fuzz_credentials(const char* path, const char* data, size_t size);
extern "C" void zelvora_fuzz_set_log_directory(const char* dir);

namespace {

std::string dir;
std::string file;

int Remove(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
void RemoveDir() { ::nftw(dir.c_str(), Remove, 16, FTW_PHYS | FTW_DEPTH); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/zelvora-dbfuzz-XXXXXX";
  dir = ::mkdtemp(tmpl);
  file = dir + "/zelvora.conf";
  zelvora_fuzz_set_log_directory(dir.c_str());
  ::atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  ::close(fd);
  if (zelvora_fuzz_credentials(file.c_str(), text, size) != 0) abort();
  return 0;
}
