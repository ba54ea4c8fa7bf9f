// Recording stand-ins for host programs: scripts in a temporary directory put
// first on PATH for the life of the object. Each records its name and
// arguments as one line, then runs its body.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace zelvora::testing {

class StubPrograms {
 public:
  StubPrograms() {
    const char* path = std::getenv("PATH");
    saved_path_ = path == nullptr ? "" : path;
    ::setenv("PATH", (dir_.path() + ":" + saved_path_).c_str(), 1);
  }
  ~StubPrograms() { ::setenv("PATH", saved_path_.c_str(), 1); }
  StubPrograms(const StubPrograms&) = delete;
  StubPrograms& operator=(const StubPrograms&) = delete;

  // Writes the program; `body` is shell text run after the call is recorded.
  std::string Add(std::string_view name, std::string_view body = "") {
    const std::string calls = dir_.Join("calls");
    const std::string script = "#!/bin/sh\n{ printf '%s' '" + std::string(name) +
                               "'; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> " +
                               calls + "\n" + std::string(body) + "\n";
    const std::string path = dir_.WriteFile(name, script);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // The recorded calls, one "name arg arg" line each, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    const std::string text = ReadFile(dir_.Join("calls"));
    if (text == "<unreadable>") return calls;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string saved_path_;
};

}  // namespace zelvora::testing
