/*
 * Tests the parser for connection strings of the form user:password@unix(socket)/database. Valid
 * strings are parsed, compared part by part and formatted back to the same text. Invalid ones must
 * give a message that says which part is wrong but does not repeat the input, since that may hold
 * a password.
 */
#include "db/dsn.h"

#include <gtest/gtest.h>

namespace zelvora::db {
namespace {

TEST(DsnTest, ParsesEveryPartAndFormatsItBack) {
  struct Case {
    std::string_view text;
    Dsn want;
  };
  // The flag after the password tells "u:" with an empty password from "u" with none; without it
  // the colon could not be restored when formatting. In the fourth case the user ends at the first
  // colon and the password at the last "@unix(", giving "a:b@c@unix(x". In the fifth the path
  // itself contains ")/", so it runs to the last one.
  const Case cases[] = {
      {"root@unix(/var/lib/mysql/mysql.sock)/mysql",
       {"root", "", false, "/var/lib/mysql/mysql.sock", "mysql"}},
      {"root:Pw0@unix(/var/lib/mysql/mysql.sock)/mysql",
       {"root", "Pw0", true, "/var/lib/mysql/mysql.sock", "mysql"}},
      {"u:@unix(/s)/d", {"u", "", true, "/s", "d"}},
      // The password keeps colons and at signs, even an earlier "@unix(".
      {"u:a:b@c@unix(x@unix(/s)/d", {"u", "a:b@c@unix(x", true, "/s", "d"}},
      // The socket path may hold slashes and parentheses.
      {"u:p@unix(/run/my (db)/s.sock)/panel", {"u", "p", true, "/run/my (db)/s.sock", "panel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto dsn = ParseDsn(c.text);
    // Stops the test here on a failed parse, because the lines below read through the result.
    ASSERT_TRUE(dsn) << dsn.error().message();
    EXPECT_EQ(dsn->user, c.want.user);
    EXPECT_EQ(dsn->password, c.want.password);
    EXPECT_EQ(dsn->has_password, c.want.has_password);
    EXPECT_EQ(dsn->socket, c.want.socket);
    EXPECT_EQ(dsn->database, c.want.database);
    // The round trip shows that no part was trimmed or changed on the way.
    EXPECT_EQ(FormatDsn(*dsn), c.text);
  }
}

TEST(DsnTest, NamesWhatIsWrongWithoutQuotingTheString) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Most inputs carry a password, so a message that quoted the string would differ from the fixed
  // text. The last one states its length, 25, because a view made from the literal alone would
  // stop at the NUL after "s3cret" and would fail for another reason.
  const Case cases[] = {
      {"", "invalid connection string: empty"},
      {"root:s3cretPw@tcp(127.0.0.1:3306)/mysql",
       "invalid connection string: no \"@unix(\" after the user name"},
      {"root:s3cretPw/var/lib/mysql/mysql.sock",
       "invalid connection string: no \"@unix(\" after the user name"},
      {"root:s3cretPw@unix(/var/lib/mysql/mysql.sock)",
       "invalid connection string: no \")/\" and database name after the socket path"},
      {"root:s3cretPw@unix(/var/lib/mysql/mysql.sock/mysql",
       "invalid connection string: no \")/\" and database name after the socket path"},
      {"root:s3cretPw@unix(/s)/",
       "invalid connection string: no database name after the socket path"},
      {":s3cretPw@unix(/s)/d", "invalid connection string: no user name"},
      {"root:s3cretPw@unix()/d", "invalid connection string: no socket path inside \"unix()\""},
      {"root:s3cretPw@unix(mysql.sock)/d",
       "invalid connection string: the socket path is not absolute"},
      {std::string_view("root:s3cret\0Pw@unix(/s)/d", 25),
       "invalid connection string: it holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto dsn = ParseDsn(c.text);
    ASSERT_FALSE(dsn);
    EXPECT_EQ(dsn.error().message(), c.message);
  }
}

}  // namespace
}  // namespace zelvora::db
