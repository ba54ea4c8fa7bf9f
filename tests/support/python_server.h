// A hostile or slow HTTP server on 127.0.0.1, written in Python
// (tests/support/hostile_server.py), one behaviour per instance. It ends by
// itself after a minute at the latest, and when this object is destroyed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelvora::testing {

// A Python helper started with its standard output on a pipe, and the first
// line it wrote there (its word that it listens), read within 10 seconds.
struct StartedScript {
  pid_t pid = -1;
  std::string first_line;
};
StartedScript StartPythonScript(const std::vector<std::string>& args);
// Kills and reaps a helper that StartPythonScript started (pid -1: none).
void StopPythonScript(pid_t pid);

class PythonServer {
 public:
  explicit PythonServer(const std::string& mode);
  ~PythonServer();
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  // "http://127.0.0.1:<port><path>".
  std::string Url(std::string_view path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zelvora::testing
