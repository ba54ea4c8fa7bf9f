// A real MariaDB server for the database layer's tests: a fresh data directory
// and a private socket in a temporary directory, no network, stopped and
// removed with the object. Root logs in over the socket as the OS root does on
// a fresh server.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace zelvora::testing {

class MariadbServer {
 public:
  MariadbServer();
  ~MariadbServer();
  MariadbServer(const MariadbServer&) = delete;
  MariadbServer& operator=(const MariadbServer&) = delete;

  // Why the server could not start (empty when it runs).
  const std::string& unavailable() const { return unavailable_; }
  const std::string& socket() const { return socket_; }
  // Runs statements as root with the server's own client; returns its output
  // (tab-separated rows without a heading), or "ERROR: ..." when it fails.
  std::string Sql(std::string_view statements) const;
  // Stops the server now.
  void Stop();

 private:
  TempDir dir_;
  std::string socket_;
  std::string unavailable_;
  pid_t pid_ = -1;
};

}  // namespace zelvora::testing
