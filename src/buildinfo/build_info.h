// The installer's build information and its version report.
#pragma once

#include <string>

namespace zelvora::buildinfo {

// Filled from the build-time settings; fields in the order the report shows them.
struct Build {
  std::string version;
  std::string commit_hash;
  std::string build_number;
  std::string date;
};

// The build information of this binary.
const Build& Current();

// One line of JSON: keys in field order, every value a string, no blanks,
// '<' '>' '&' escaped as \u003c \u003e \u0026.
std::string VersionReport(const Build& build);

// Writes the version report of this binary and a line end on standard output.
void DumpVersion();

}  // namespace zelvora::buildinfo
