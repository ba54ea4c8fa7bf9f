// The suites of checks that refuse an unsuitable host before anything changes.
// Each suite runs every check and returns all failures, in the order they ran.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "proc/runner.h"

namespace zelvora::install {

using ErrorList = std::vector<Error>;

ErrorList PreChecksGeneral(proc::Runner& runner);
ErrorList PreChecksKVM(proc::Runner& runner);
ErrorList PreChecksMN(proc::Runner& runner);

// The node suites with other ports than the fixed ones, for tests that cannot
// hold 6767, 5656 or 80: the compute-node suite checks `ports` in one call,
// the management-node suite each port in its own call.
ErrorList PreChecksKVM(proc::Runner& runner, const std::vector<std::string>& ports);
ErrorList PreChecksMN(proc::Runner& runner, const std::vector<std::string>& ports);

// Prints "Installation pre-checks were not passed:" and one "- <message>" line
// per failure on standard output.
void PrintPreCheckFailures(const ErrorList& failures);

}  // namespace zelvora::install
