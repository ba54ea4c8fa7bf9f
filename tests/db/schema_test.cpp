// The texts of the schema's statements, with the administrator's values
// escaped by a session on a private server.
#include "db/schema.h"

#include <gtest/gtest.h>

#include <optional>

#include "db/schema_statements.h"
#include "support/mariadb_server.h"

namespace zelvora::db {
namespace {

// The statement builders used here take a session, so even a comparison of texts needs a live
// connection. The tests only compare the returned statements and do not run them.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.unavailable().empty()) GTEST_SKIP() << server_.unavailable();
    // Root with an empty password and the server's own mysql database are enough here, so no panel
    // account or database has to be created first.
    auto session = Session::Open({.user = "root", .database = "mysql", .password = ""},
                                 {.socket = server_.socket(), .timeouts = {}});
    ASSERT_TRUE(session) << session.error().message();
    // A session exists only once Open has succeeded, hence the optional. The assertion above must
    // come first, since the result is dereferenced and moved from here.
    session_.emplace(std::move(*session));
  }

  testing::MariadbServer server_;
  // Declared after server_ and therefore destroyed before it, so the connection is closed while
  // the server object still exists.
  std::optional<Session> session_;
};

// Needs no server and so runs where the fixture's tests are skipped. It has a suite name of its
// own because Google Test does not allow TEST and TEST_F to share one.
TEST(SchemaDigestTest, AdministratorPasswordIsStoredAsItsSha1Digest) {
  EXPECT_EQ(Sha1Hex("admin"), "d033e22ae348aeb5660fc2140aec35850c4da997");
}

// The quote in the name gets a backslash, ad'min becoming ad\'min, while the password appears only
// as its 40-digit hexadecimal digest.
TEST_F(SchemaTest, AdministratorRowHasItsNameEscaped) {
  EXPECT_EQ(InsertAdmStatement(*session_, "ad'min", "admin"),
            "INSERT INTO administrators (adminid, username, password, emailaddress, firstname, "
            "lastname, status, loginalert, created) VALUES (1, 'ad\\'min', "
            "'d033e22ae348aeb5660fc2140aec35850c4da997', '', '', '', 'Active', 1, 0)");
}

// The total follows from the list below: 18 tables with a DROP and a CREATE each make 36, and
// three tables with first rows add one INSERT each, 39 in all.
TEST_F(SchemaTest, SchemaIsThirtyNineStatementsDropCreateInsertPerTable) {
  const std::vector<std::string> statements = InitialSchemaStatements(*session_);
  ASSERT_EQ(statements.size(), 39u);
  const std::vector<std::string> tables = {"administrators",
                                           "adminlog",
                                           "authenticationlog",
                                           "bandwidthstatistics",
                                           "clientlog",
                                           "clients",
                                           "configuration",
                                           "ipaddresses",
                                           "ipblocknodes",
                                           "ipblocks",
                                           "links",
                                           "nodes",
                                           "plans",
                                           "resellerapi",
                                           "systemmessages",
                                           "templates",
                                           "vservers",
                                           "vzdata"};
  // Each statement is reduced to a verb and a table name, such as "create links", so that the
  // sequence can be compared without repeating the column definitions.
  std::vector<std::string> order;
  for (const std::string& s : statements) {
    const std::string_view kDrop = "DROP TABLE IF EXISTS ";
    const std::string_view kCreate = "CREATE TABLE IF NOT EXISTS ";
    const std::string_view kInsert = "INSERT INTO ";
    if (s.starts_with(kDrop)) {
      // Everything after the prefix is taken as the table name, so any trailing text in a DROP
      // statement would make the comparison fail.
      order.push_back("drop " + s.substr(kDrop.size()));
    } else if (s.starts_with(kCreate)) {
      // The name runs from the end of the prefix to the next blank. For links the prefix is 27
      // characters long and the blank is at 32, so 5 characters are taken.
      order.push_back("create " +
                      s.substr(kCreate.size(), s.find(' ', kCreate.size()) - kCreate.size()));
      EXPECT_TRUE(s.ends_with(") ENGINE=MyISAM DEFAULT CHARSET=latin1")) << s;
    } else {
      // Whatever is neither DROP nor CREATE has to be an INSERT. A statement of another kind ends
      // the test here instead of being cut up as if it had a table name at that place.
      ASSERT_TRUE(s.starts_with(kInsert)) << s;
      order.push_back("insert " +
                      s.substr(kInsert.size(), s.find(' ', kInsert.size()) - kInsert.size()));
    }
  }
  // The expected sequence handles one table completely before the next: its DROP, its CREATE and,
  // for the three tables with first rows, its INSERT. A new table or first row has to be added
  // here and in the count above.
  std::vector<std::string> want;
  for (const std::string& t : tables) {
    want.push_back("drop " + t);
    want.push_back("create " + t);
    if (t == "administrators" || t == "configuration" || t == "nodes")
      want.push_back("insert " + t);
  }
  EXPECT_EQ(order, want);
  EXPECT_EQ(kLocalNodeFiller.size(), 20u);
}

}  // namespace
}  // namespace zelvora::db
