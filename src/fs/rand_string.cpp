#include "fs/rand_string.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/output.h"

namespace zelvora::fs {
namespace {

constexpr int kIdxBits = 6;
constexpr std::int64_t kIdxMask = (std::int64_t{1} << kIdxBits) - 1;
constexpr int kIdxUses = 63 / kIdxBits;  // 6-bit values per 63-bit number
constexpr std::uint64_t kInt63Mask = (std::uint64_t{1} << 63) - 1;

}  // namespace

std::int64_t SecureInt63() {
  std::uint64_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = ::getrandom(out + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Without the kernel's generator there is no safe secret to hand out,
      // and carrying on with a weaker one would be worse than stopping.
      WriteErr("fatal: the operating system's random generator failed: ");
      WriteErr(std::strerror(errno));
      WriteErr("\n");
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(value & kInt63Mask);
}

std::string RandStringFrom(int n, const std::function<std::int64_t()>& int63) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(static_cast<std::size_t>(n));
  std::int64_t cache = int63();
  int remain = kIdxUses;
  while (out.size() < static_cast<std::size_t>(n)) {
    if (remain == 0) {
      cache = int63();
      remain = kIdxUses;
    }
    const auto idx = static_cast<std::size_t>(cache & kIdxMask);
    if (idx < kRandAlphabet.size()) out += kRandAlphabet[idx];
    cache >>= kIdxBits;
    --remain;
  }
  return out;
}

std::string RandString(int n) { return RandStringFrom(n, SecureInt63); }

}  // namespace zelvora::fs
