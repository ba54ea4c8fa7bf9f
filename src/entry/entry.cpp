#include "entry/entry.h"

#include <cstring>

#include "buildinfo/build_info.h"

namespace zelvora::entry {

int Run(int argc, char** argv) {
  // Placeholder until the command line lands: only the version report.
  if (argc > 1 && (std::strcmp(argv[1], "-version") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    buildinfo::DumpVersion();
    return 0;
  }
  return 1;
}

}  // namespace zelvora::entry
