/*
 * Runs the Python script as a child process for the lifetime of the object, with its socket and
 * log in a private temporary directory.
 */
#include "support/fake_mysql_server.h"

#include <stdexcept>
#include <vector>

#include "support/python_server.h"

namespace zelvora::testing {
namespace {

const std::string kScript = std::string(ZELVORA_TEST_SOURCE_DIR) + "/support/fake_mysql_server.py";

}  // namespace

FakeMysqlServer::FakeMysqlServer(const std::string& mode, const std::string& wanted_file)
    : socket_(dir_.Join("mysql.sock")) {
  std::vector<std::string> args{kScript, mode, socket_, dir_.Join("server.log")};
  if (!wanted_file.empty()) args.push_back(wanted_file);
  const StartedScript started = StartPythonScript(args);
  pid_ = started.pid;
  // Waiting for this line keeps a test from connecting before the script says it is ready.
  if (started.first_line != "ready\n") {
    throw std::runtime_error("fake MySQL server did not start: " + mode);
  }
}

FakeMysqlServer::~FakeMysqlServer() { StopPythonScript(pid_); }

std::string FakeMysqlServer::Log() const { return ReadFile(dir_.Join("server.log")); }

}  // namespace zelvora::testing
