/*
 * Creates the panel's tables and their first rows over one database session. DbApplyInitialSchema
 * opens the session first, because building the statements needs it to escape values, then runs
 * the list in order and stops at the first failure. Statements already run stay in effect, and a
 * new run starts afresh, as each table is dropped before it is created.
 */
#include "db/schema.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include "base/gotext.h"
#include "db/schema_statements.h"
#include "settings/build_settings.h"

namespace zelvora::db {
namespace {

std::unexpected<Error> QueryFailure(std::string_view statement, const Error& cause) {
  return WrapFail(fmt::format("Failed to execute query {}", gotext::Quote(statement)), cause);
}

}  // namespace

std::string Sha1Hex(std::string_view text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  // Two digits per byte, zero-padded: byte 5 gives "05". The 20 digest bytes thus make exactly 40
  // characters.
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

// The fixed adminid 1 cannot clash in the initial schema, where the table is dropped and created
// just before this insert. Escaping leaves the hexadecimal digest as it is.
std::string InsertAdmStatement(const Session& session, std::string_view username,
                               std::string_view password) {
  return fmt::format(
      "INSERT INTO administrators (adminid, username, password, emailaddress, firstname, lastname, "
      "status, loginalert, created) VALUES (1, '{}', '{}', '', '', '', 'Active', 1, 0)",
      session.Escape(username), session.Escape(Sha1Hex(password)));
}

std::vector<std::string> InitialSchemaStatements(const Session& session) {
  // The array below holds views, so this text needs a named local that lives until the return
  // copies them into strings.
  const std::string insert_adm =
      InsertAdmStatement(session, settings::kAdminUsername, settings::kAdminPassword);
  const std::string_view statements[] = {
      kDropAdm,
      kCreateAdm,
      insert_adm,
      kDropAdminlog,
      kCreateAdminlog,
      kDropAuthenticationlog,
      kCreateAuthenticationlog,
      kDropBandwidthstatistics,
      kCreateBandwidthstatistics,
      kDropClientlog,
      kCreateClientlog,
      kDropClients,
      kCreateClients,
      kDropConfiguration,
      kCreateConfiguration,
      kInsertConfiguration,
      kDropIpaddresses,
      kCreateIpaddresses,
      kDropIblocknodes,
      kCreateIpblocknodes,
      kDropIpblocks,
      kCreateIpblocks,
      kDropLinks,
      kCreateLinks,
      kDropNodes,
      kCreateNodes,
      kInsertNodes,
      kDropPlans,
      kCreatePlans,
      kDropResellerapi,
      kCreateResellerapi,
      kDropSystemmessages,
      kCreateSystemmessages,
      kDropTemplates,
      kCreateTemplates,
      kDropVservers,
      kCreateVservers,
      kDropVzdata,
      kCreateVzdata,
  };
  return {std::begin(statements), std::end(statements)};
}

Status DbApplyInitialSchema(const Endpoint& endpoint, std::string_view root) {
  auto session = OpenPanelSession(endpoint, root);
  // No statement has been built at this point, so the error names the first one of the list.
  if (!session) return QueryFailure(kDropAdm, session.error());
  for (const std::string& statement : InitialSchemaStatements(*session)) {
    if (auto run = session->Execute(statement); !run) return QueryFailure(statement, run.error());
  }
  return {};
}

}  // namespace zelvora::db
