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

extern "C" int zelvora_fuzz_untar(const char* dst, int fd);
extern "C" void zelvora_fuzz_set_log_directory(const char* dir);

// Coverage of the g++-built extraction code: g++ calls a hook at every basic
// block (-fsanitize-coverage=trace-pc, renamed to zelvora_cov_trace_pc by
// scripts/fuzz.sh since libFuzzer refuses that hook); the calling address is
// folded into 8-bit counters that libFuzzer reads as edge coverage.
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
}  // namespace

extern "C" void zelvora_cov_trace_pc() {
  const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uint8_t& c = counters[(pc ^ (pc >> 16)) % kCounters];
  c = static_cast<uint8_t>(c + 1);
}
// Floating-point comparisons, which g++ reports and libFuzzer does not take.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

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
