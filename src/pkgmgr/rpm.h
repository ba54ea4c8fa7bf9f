// What is installed, from the rpm database. Nothing is cached: every question
// lists the whole database afresh.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "proc/runner.h"

namespace zelvora::pkgmgr {

struct RpmPackage {
  std::string name;
  std::string version;
  std::string release;
  std::string arch;
};

// Every installed package, in the order rpm prints them. An empty database is
// an error ("zero packages returned from rpm").
Result<std::vector<RpmPackage>> RpmList(proc::Runner& runner);

// True when a package of exactly this name (case-sensitive) is installed.
Result<bool> PackageIsInstalled(proc::Runner& runner, std::string_view name);

// Reads rpm's query output (objects each followed by a comma) as RpmList does.
Result<std::vector<RpmPackage>> ParseRpmOutput(std::string_view output);

}  // namespace zelvora::pkgmgr
