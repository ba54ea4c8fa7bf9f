// The installer's process entry: parses the command line, dispatches, and maps
// the outcome to an exit status.
#pragma once

namespace zelvora::entry {

int Run(int argc, char** argv);

}  // namespace zelvora::entry
