// Ordering of version texts such as "8", "8.6" or "8.10", as the profile table
// and the OS check compare a host's VERSION_ID with a profile's range.
#pragma once

#include <string_view>

namespace zelvora {

// True when version a does not come after version b.
//
// Both texts are first normalised: a leading "v" or "V" is dropped and one to
// four dot-separated numbers (the first of one to three digits) are completed
// with ".0" to four ("8" -> "8.0.0.0"). Then the dot-separated components are
// compared from the left, a missing or empty component counting as 0 and
// numbers comparing by value, so 8.10 comes after 8.9 and "" before 8. A
// component with letters orders by its leading number (0 when none), then by
// the rest as text, after the bare number ("8.6" < "8.6rc1" < "8.7").
bool VersionLessOrEqual(std::string_view a, std::string_view b);

// -1, 0 or 1 as a comes before, equals or comes after b, by the rules above.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace zelvora
