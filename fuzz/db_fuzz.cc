// libFuzzer targets for the database layer's readers of outside text: the
// connection-string parser (ZELVORA_FUZZ_TARGET=dsn) and the credentials-line
// reader (ZELVORA_FUZZ_TARGET=credentials, the input being the file). Neither
// may crash, and no message may carry a password or key of its input.
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

extern "C" int zelvora_fuzz_dsn(const char* data, size_t size);
extern "C" int zelvora_fuzz_credentials(const char* path, const char* data, size_t size);
extern "C" void zelvora_fuzz_set_log_directory(const char* dir);

// Coverage of the g++-built code, as for the extraction target: g++ calls a
// hook at every basic block (renamed to zelvora_cov_trace_pc by the build
// script); the calling address is folded into 8-bit counters libFuzzer reads.
extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);
namespace {
constexpr size_t kCounters = 1 << 16;
uint8_t counters[kCounters];
uintptr_t pcs[2 * kCounters];
struct RegisterCounters {
  RegisterCounters() {
    for (size_t i = 0; i < kCounters; ++i) pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
    __sanitizer_cov_pcs_init(pcs, pcs + 2 * kCounters);
  }
} register_counters;

std::string dir;
std::string file;
bool credentials = false;

int Remove(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
void RemoveDir() { ::nftw(dir.c_str(), Remove, 16, FTW_PHYS | FTW_DEPTH); }

}  // namespace

extern "C" void zelvora_cov_trace_pc() {
  const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uint8_t& c = counters[(pc ^ (pc >> 16)) % kCounters];
  c = static_cast<uint8_t>(c + 1);
}
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* which = getenv("ZELVORA_FUZZ_TARGET");
  credentials = which != nullptr && strcmp(which, "credentials") == 0;
  char tmpl[] = "/tmp/zelvora-dbfuzz-XXXXXX";
  dir = ::mkdtemp(tmpl);
  file = dir + "/zelvora.conf";
  zelvora_fuzz_set_log_directory(dir.c_str());
  ::atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  if (!credentials) {
    if (zelvora_fuzz_dsn(text, size) != 0) abort();
    return 0;
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  ::close(fd);
  if (zelvora_fuzz_credentials(file.c_str(), text, size) != 0) abort();
  return 0;
}
