// Edge coverage for libFuzzer of code that g++ built. g++ calls a hook at every
// basic block (-fsanitize-coverage=trace-pc), a hook that libFuzzer defines
// only to refuse (it stops the process); the libFuzzer build links with
// --wrap=__sanitizer_cov_trace_pc, so the calls land here, where the calling
// address is folded into 8-bit counters that libFuzzer reads as edge coverage. Linked into each
// target of the libFuzzer build only, and built without coverage hooks of its own.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);

namespace {

constexpr std::size_t kCounters = 1 << 16;
uint8_t counters[kCounters];
// libFuzzer's "cov" counts the entries of this table that were reached; the
// values stand for the counters, not for real addresses.
uintptr_t pcs[2 * kCounters];

struct RegisterCounters {
  RegisterCounters() {
    for (std::size_t i = 0; i < kCounters; ++i) pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
    __sanitizer_cov_pcs_init(pcs, pcs + 2 * kCounters);
  }
} register_counters;

}  // namespace

extern "C" void __wrap___sanitizer_cov_trace_pc() {
  const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uint8_t& c = counters[(pc ^ (pc >> 16)) % kCounters];
  c = static_cast<uint8_t>(c + 1);
}

// Floating-point comparisons, which g++ reports and libFuzzer does not take.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
