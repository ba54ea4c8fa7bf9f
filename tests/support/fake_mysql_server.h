// A hostile MySQL-protocol server on a private Unix socket, written in Python
// (tests/support/fake_mysql_server.py), one behaviour per instance: it never
// greets, stalls in a result, or asks for a local file. It ends by itself
// after a minute at the latest, and when this object is destroyed.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace zelvora::testing {

class FakeMysqlServer {
 public:
  // mode: "silent", "stall-in-result" or "local-infile" (asking for wanted_file).
  explicit FakeMysqlServer(const std::string& mode, const std::string& wanted_file = "");
  ~FakeMysqlServer();
  FakeMysqlServer(const FakeMysqlServer&) = delete;
  FakeMysqlServer& operator=(const FakeMysqlServer&) = delete;

  const std::string& socket() const { return socket_; }
  // What the server recorded so far, one fact a line.
  std::string Log() const;

 private:
  TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace zelvora::testing
