// Runs a piece of a test in a child process whose kernel refuses unnamed files
// (O_TMPFILE) the way a file system without them does (EOPNOTSUPP), so that
// the way around them is tested on any file system.
#pragma once

#include <functional>
#include <string>

namespace zelvora::testing {

// Runs fn in a child process, with unnamed files refused when
// `without_unnamed_files`, and returns what fn returned there: empty when
// everything was as expected, else what was not. A child that could not be
// started or that died says so.
std::string InChildProcess(bool without_unnamed_files, const std::function<std::string()>& fn);

}  // namespace zelvora::testing
