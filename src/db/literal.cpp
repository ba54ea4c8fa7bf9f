/*
 * Copies byte by byte, so a'b\c comes out as a\'b\\c, two bytes longer.
 */
#include "db/literal.h"

namespace zelvora::db {

std::string EscapeLiteral(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace zelvora::db
