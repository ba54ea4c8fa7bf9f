// Random texts of letters and digits for identifiers and secrets (database
// passwords, the panel's key, a compute node's identifier and key).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zelvora::fs {

// The 62 characters a random text is made of; a value's index picks its character.
inline constexpr std::string_view kRandAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// n characters drawn uniformly from kRandAlphabet, from the operating system's
// cryptographically secure generator. n of 0 (or less) gives "".
std::string RandString(int n);

// The same construction over any source of non-negative 63-bit numbers: each
// number serves for ten 6-bit values, lowest bits first, and the values 62 and
// 63 are skipped so that every character is equally likely.
std::string RandStringFrom(int n, const std::function<std::int64_t()>& int63);

// A non-negative 63-bit number from the operating system's secure generator.
std::int64_t SecureInt63();

}  // namespace zelvora::fs
