/*
 * Composes the database steps that the end-to-end cases hand to zelvora-db-steps and turns the
 * resulting text back into values. ParseCredentials yields the login and database name, SqlStep
 * puts such a login and a query into one step, and SqlBlocks splits what the steps printed into
 * one outcome per query.
 */
#include "support/panel_db.h"

#include <regex>

namespace zelvora::e2e {

std::optional<Credentials> ParseCredentials(const std::string& text) {
  // regex_match must consume the whole text, so a second line, a missing final newline or a value
  // one character too long gives nullopt.
  static const std::regex kLine(
      "^([a-zA-Z0-9]{15}):([a-zA-Z0-9]{15}):([a-zA-Z0-9]{30}):localhost:([a-zA-Z0-9]{50})\n$");
  std::smatch m;
  if (!std::regex_match(text, m, kLine)) return std::nullopt;
  return Credentials{m[1], m[2], m[3], m[4]};
}

std::string SqlStep(const std::string& uid, const std::string& user, const std::string& password,
                    const std::string& query) {
  // The fields are joined without escaping: uid 0, user root, password - and query SELECT 1 give
  // "sql=0|root|-|SELECT 1".
  return "sql=" + uid + "|" + user + "|" + password + "|" + query;
}

// The blocks "<<< sql\n<output>>>> exit N\n".
std::vector<SqlOutcome> SqlBlocks(const std::string& out) {
  std::vector<SqlOutcome> blocks;
  // The lazy group stops at the first exit line, and [\s\S] matches newlines too, which a dot
  // would not.
  static const std::regex kBlock("<<< sql\n([\\s\\S]*?)>>> exit (-?\\d+)\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), kBlock); it != std::sregex_iterator();
       ++it) {
    blocks.push_back({(*it)[1], std::stoi((*it)[2])});
  }
  return blocks;
}

}  // namespace zelvora::e2e
