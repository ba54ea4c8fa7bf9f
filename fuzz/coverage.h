// Edge coverage for libFuzzer of code that g++ built: g++ calls a hook at every
// basic block (-fsanitize-coverage=trace-pc, renamed to zelvora_cov_trace_pc by
// the fuzz build scripts since libFuzzer refuses that hook); the calling
// address is folded into 8-bit counters that libFuzzer reads as edge coverage.
// Included by exactly one file of each fuzz target.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);
namespace zelvora_fuzz_coverage {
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
}  // namespace zelvora_fuzz_coverage

extern "C" void zelvora_cov_trace_pc() {
  using zelvora_fuzz_coverage::counters;
  using zelvora_fuzz_coverage::kCounters;
  const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uint8_t& c = counters[(pc ^ (pc >> 16)) % kCounters];
  c = static_cast<uint8_t>(c + 1);
}
// Floating-point comparisons, which g++ reports and libFuzzer does not take.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
