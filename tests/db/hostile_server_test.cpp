// The client against servers that try to turn it against root: one that never
// greets, one that stalls in a result, one that asks for a local file, and
// credentials lines that try to name another socket.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "base/gotext.h"
#include "db/credentials.h"
#include "db/session.h"
#include "support/fake_mysql_server.h"
#include "support/temp_dir.h"

namespace zelvora::db {
namespace {

using testing::FakeMysqlServer;
using testing::TempDir;

constexpr std::string_view kPassword = "S3cretPassw0rdS3cretPassw0rdXy";

// Limits of a second, so a stalled server costs the test a few seconds.
Endpoint Short(const std::string& socket) {
  using std::chrono::seconds;
  return {.socket = socket,
          .timeouts = {.connect = seconds(1), .read = seconds(1), .write = seconds(1)}};
}

Credentials Panel() {
  return {.user = "panel", .database = "panel", .password = std::string(kPassword)};
}

std::string Hex(std::string_view bytes) {
  std::string hex;
  for (unsigned char c : bytes) hex += fmt::format("{:02x}", c);
  return hex;
}

TEST(HostileDbServerTest, AServerThatNeverGreetsFailsTheConnection) {
  FakeMysqlServer server("silent");
  auto session = Session::Open(Panel(), Short(server.socket()));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(),
            "Connection to the database has been lost: Error 2013 (HY000): Lost connection to "
            "server at 'handshake: reading initial communication packet', system error: 110");
}

TEST(HostileDbServerTest, AServerThatStallsInAResultFailsTheStatement) {
  FakeMysqlServer server("stall-in-result");
  auto session = Session::Open(Panel(), Short(server.socket()));
  ASSERT_TRUE(session) << session.error().message();
  auto rows = session->Query("SELECT 1");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(),
            "Failed to execute SQL-query SELECT 1: Error 2013 (HY000): Lost connection to server "
            "during query");
}

// The file the server asks for holds a canary: neither its bytes nor any
// other file content reach the server, whichever way the statement is sent.
TEST(HostileDbServerTest, NoFileIsSentWhenTheServerAsksForOne) {
  TempDir dir;
  const std::string canary = "canary-7f3a9c1e-root-only";
  const std::string wanted = dir.WriteFile("secret", canary);
  struct Case {
    const char* name;
    bool query;
  };
  constexpr Case kCases[] = {{"Execute", false}, {"Query", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeMysqlServer server("local-infile", wanted);
    auto session = Session::Open(Panel(), Short(server.socket()));
    ASSERT_TRUE(session) << session.error().message();
    const std::string statement = "UPDATE nodes SET ip = '192.0.2.10' WHERE nodeid ='1'";
    const std::string message = c.query ? session->Query(statement).error().message()
                                        : session->Execute(statement).error().message();
    EXPECT_EQ(message, "Failed to execute SQL-query " + statement +
                           ": Error 2000 (HY000): Load data local infile forbidden");
    const std::string log = server.Log();
    EXPECT_NE(log.find("capabilities 0x"), std::string::npos) << log;
    // The login does not offer local files, the answer is the empty packet.
    const std::size_t at = log.find("capabilities 0x") + 15;
    const unsigned long capabilities = std::stoul(log.substr(at, 8), nullptr, 16);
    EXPECT_EQ(capabilities & 0x80, 0u) << log;
    EXPECT_NE(log.find("received \nfile-bytes 0\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(Hex(canary)), std::string::npos) << log;
  }
}

// The panel's account can write the credentials file: whatever it puts in
// front of a valid line ends in the database name, which is refused before
// anything connects; the socket the line names sees no connection.
TEST(HostileDbServerTest, CredentialsLinesNamingAnotherSocketAreRefused) {
  FakeMysqlServer decoy("local-infile");
  const std::string tail =
      "dbdbdbdbdbdbdb1:ususususususus1:PwPwPwPwPwPwPwPwPwPwPwPwPwPwP1:localhost:"
      "EncEncEncEncEncEncEncEncEncEncEncEncEncEncEncEncE1";
  struct Case {
    const char* name;
    std::string prefix;
  };
  const Case cases[] = {
      {"connection string", "x@unix(" + decoy.socket() + ")/"},
      {"path", decoy.socket() + "/"},
      {"statement", "x;DROP DATABASE mysql;"},
      {"NUL byte", std::string("x\0", 2)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.WriteFile("zelvora.conf", c.prefix + tail + "\n");
    auto creds = DbGetCredentialsFrom(path);
    ASSERT_TRUE(creds) << creds.error().message();
    EXPECT_EQ(creds->database, c.prefix + "dbdbdbdbdbdbdb1");
    auto session = Session::Open(*creds, Short(dir.Join("no.sock")));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(),
              "Failed to connect to the database: invalid database name " +
                  gotext::Quote(creds->database) + ": only letters, digits and _ are allowed");
  }
  EXPECT_EQ(decoy.Log(), "");
}

}  // namespace
}  // namespace zelvora::db
