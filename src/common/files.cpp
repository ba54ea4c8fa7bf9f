/*
 * Tests a path with stat, so a dangling link counts as absent, as does any failed lookup.
 */
#include "common/files.h"

#include <sys/stat.h>

#include <string>

namespace zelvora::common {

bool Exists(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0;
}

}  // namespace zelvora::common
