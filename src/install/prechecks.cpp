#include "install/prechecks.h"

#include "common/output.h"

namespace zelvora::install {

// The suites are filled in by the host checks; until then every host passes.
ErrorList PreChecksGeneral() { return {}; }
ErrorList PreChecksKVM() { return {}; }
ErrorList PreChecksMN() { return {}; }

void PrintPreCheckFailures(const ErrorList& failures) {
  std::string report = "Installation pre-checks were not passed:\n";
  for (const Error& failure : failures) report += "- " + failure.message() + "\n";
  WriteOut(report);
}

}  // namespace zelvora::install
