// The suites of checks that refuse an unsuitable host before anything changes.
// Each suite runs every check and returns all failures, in the order they ran.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "proc/runner.h"

namespace zelvora::install {

using ErrorList = std::vector<Error>;

// What an unfinished installation that is being resumed has already changed
// on the host, and the checks that would otherwise refuse it then let pass.
struct ResumedChanges {
  bool panel_installed = false;      // its panel software step started
  bool db_engine_installed = false;  // its database engine step started

  // What two steps changed together.
  friend constexpr ResumedChanges operator|(const ResumedChanges& a, const ResumedChanges& b) {
    return {.panel_installed = a.panel_installed || b.panel_installed,
            .db_engine_installed = a.db_engine_installed || b.db_engine_installed};
  }
};

ErrorList PreChecksGeneral(proc::Runner& runner, const ResumedChanges& resumed = {});
ErrorList PreChecksKVM(proc::Runner& runner, const ResumedChanges& resumed = {});
ErrorList PreChecksMN(proc::Runner& runner, const ResumedChanges& resumed = {});

// The node suites with other ports than the fixed ones, for tests that cannot
// hold 6767, 5656 or 80: the compute-node suite checks `ports` in one call,
// the management-node suite each port in its own call.
ErrorList PreChecksKVM(proc::Runner& runner, const std::vector<std::string>& ports);
ErrorList PreChecksMN(proc::Runner& runner, const std::vector<std::string>& ports,
                      const ResumedChanges& resumed = {});

// Prints "Installation pre-checks were not passed:" and one "- <message>" line
// per failure on standard output.
void PrintPreCheckFailures(const ErrorList& failures);

}  // namespace zelvora::install
