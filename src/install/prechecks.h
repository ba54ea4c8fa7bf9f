// The suites of checks that refuse an unsuitable host before anything changes.
// Each suite runs every check and returns all failures, in the order they ran.
#pragma once

#include <vector>

#include "common/error.h"

namespace zelvora::install {

using ErrorList = std::vector<Error>;

ErrorList PreChecksGeneral();
ErrorList PreChecksKVM();
ErrorList PreChecksMN();

// Prints "Installation pre-checks were not passed:" and one "- <message>" line
// per failure on standard output.
void PrintPreCheckFailures(const ErrorList& failures);

}  // namespace zelvora::install
