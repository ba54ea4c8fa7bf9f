/*
 * Covers the one-line credentials format, from building a line to reading it back from a file. The
 * reader opens the path, takes the first line, checks its shape and splits it at the colons into
 * database, user, password, host and key. Each of these stages has its own error message, and the
 * tests compare those texts in full. The sample fields below are shared by the tests and have
 * exactly the lengths the format asks for.
 */
#include "db/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace zelvora::db {
namespace {

using testing::TempDir;

const std::string kDb = "dbdbdbdbdbdbdb1";
const std::string kUser = "ususususususus1";
const std::string kPassword = "PwPwPwPwPwPwPwPwPwPwPwPwPwPwP1";
const std::string kEnc = "EncEncEncEncEncEncEncEncEncEncEncEncEncEncEncEncE1";
// Built from the constants above, which works because objects in one source file are initialized
// in the order they are written.
const std::string kLine = kDb + ":" + kUser + ":" + kPassword + ":localhost:" + kEnc;

TEST(CredentialsTest, TheLineIs123CharactersWithLocalhostFourth) {
  EXPECT_EQ(CredentialsLine(kDb, kUser, kPassword, kEnc), kLine);
  // 15 + 15 + 30 + 50 characters for the database, user, password and key, 9 for localhost and 4
  // colons make 123.
  EXPECT_EQ(kLine.size(), 123u);
  EXPECT_TRUE(IsValidCredentialsLine(kLine));
}

TEST(CredentialsTest, ReadsTheFirstLineAnchoredAtItsEnd) {
  struct Case {
    const char* name;
    std::string content;
    std::string user, database, password;  // empty: an error is expected
    std::string message;                   // with %s for the file's path
  };
  // One character more than the usual 15. The pattern is tied to the end of the line and not to
  // its start, so the extra letter is read as part of the database name.
  const std::string long_db = "X" + kDb;
  // The "pre:" case passes the pattern for the same reason but yields six fields, so it fails at
  // the split. That error quotes the line, with password and key masked; the other errors name
  // only the path.
  const Case cases[] = {
      {"one line", kLine + "\n", kUser, kDb, kPassword, ""},
      {"no line feed", kLine, kUser, kDb, kPassword, ""},
      {"only the first line counts", kLine + "\ngarbage\n", kUser, kDb, kPassword, ""},
      {"CRLF", kLine + "\r\n", kUser, kDb, kPassword, ""},
      {"letters in front make a longer database name", "X" + kLine + "\n", kUser, long_db,
       kPassword, ""},
      {"a colon-separated prefix matches but does not split into five", "pre:" + kLine + "\n", "",
       "", "",
       "Failed to extract DB connection settings from \"%s\". Content of the file: pre:" + kDb +
           ":" + kUser + ":******:localhost:******"},
      {"empty file", "", "", "", "", "Existing DB connection settings in %s are invalid"},
      {"second line valid, first not", "x\n" + kLine + "\n", "", "", "",
       "Existing DB connection settings in %s are invalid"},
      {"short password", kDb + ":" + kUser + ":short:localhost:" + kEnc, "", "", "",
       "Existing DB connection settings in %s are invalid"},
      {"something after the key", kLine + " \n", "", "", "",
       "Existing DB connection settings in %s are invalid"},
      {"another host", kDb + ":" + kUser + ":" + kPassword + ":remotehst:" + kEnc, "", "", "",
       "Existing DB connection settings in %s are invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.WriteFile("zelvora.conf", c.content);
    auto creds = DbGetCredentialsFrom(path);
    // An empty user marks a case that must fail; the expected database and password are then not
    // looked at.
    if (c.user.empty()) {
      ASSERT_FALSE(creds);
      std::string want = c.message;
      // The path is known only at run time because each case gets a new directory. A failing case
      // has to hold %s in its message, or replace would throw on the position find returns.
      want.replace(want.find("%s"), 2, path);
      EXPECT_EQ(creds.error().message(), want);
      // Checked apart from the full text, so that a message later changed together with its
      // expected value still may not show either secret.
      EXPECT_EQ(creds.error().message().find(kPassword), std::string::npos);
      EXPECT_EQ(creds.error().message().find(kEnc), std::string::npos);
      continue;
    }
    ASSERT_TRUE(creds) << creds.error().message();
    EXPECT_EQ(creds->user, c.user);
    EXPECT_EQ(creds->database, c.database);
    EXPECT_EQ(creds->password, c.password);
  }
}

TEST(CredentialsTest, RefusesWhatIsNoRegularFileWithoutFollowingOrBlocking) {
  TempDir dir;
  // The link's target holds a valid line, so following the link would succeed and the test would
  // notice.
  const std::string target = dir.WriteFile("target", kLine + "\n");
  const std::string link = dir.Join("link.conf");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = dir.Join("fifo.conf");
  // Nothing ever opens this pipe for writing, so a plain blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = dir.Join("missing.conf");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {link, "Failed to read DB connection settings from " + link + ": Failed to open file " +
                 link + ": " + link + " is a symbolic link, not a regular file"},
      {fifo, "Failed to read DB connection settings from " + fifo + ": Failed to open file " +
                 fifo + ": " + fifo + " is a named pipe, not a regular file"},
      {missing, "Failed to read DB connection settings from " + missing + ": Failed to open file " +
                    missing + ": open " + missing + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto creds = DbGetCredentialsFrom(c.path);
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().message(), c.message);
  }
}

}  // namespace
}  // namespace zelvora::db
