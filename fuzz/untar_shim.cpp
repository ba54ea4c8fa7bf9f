// The fuzz target's view of UntarGz's engine (fed any bytes, as a verified
// archive could hold them), with a C interface: the extraction code is built
// with g++ (C++23), the libFuzzer driver with clang.
#include <cstdio>

#include "logger/logger.h"
#include "release/untar_internal.h"

extern "C" void zelvora_fuzz_set_log_directory(const char* dir) {
  zelvora::logger::Options options;
  options.directory = dir;
  zelvora::logger::UseForTesting(options);
}

// 0 when the archive was extracted, 1 when UntarGz returned an error.
extern "C" int zelvora_fuzz_untar(const char* dst, int fd) {
  return zelvora::release::internal::UntarGzStream(dst, fd) ? 0 : 1;
}
