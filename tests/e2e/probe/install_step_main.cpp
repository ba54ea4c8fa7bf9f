// zelvora-install-step: runs one installation step of the installer on its own,
// inside a simulated host, for steps that no sequence of this build runs yet
// (the management node's software is installed by the management-node
// sequences, which arrive with the database).
//
//   zelvora-install-step InstallMNSoftware
//
// Prints "ok" or the step's error message on standard output; status 0 or 1.
#include <cstdio>
#include <string_view>

#include "install/panel_software.h"
#include "proc/runner.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "InstallMNSoftware") {
    std::fputs("usage: zelvora-install-step InstallMNSoftware\n", stderr);
    return 2;
  }
  zelvora::proc::HostRunner runner;
  const zelvora::Status done = zelvora::install::InstallMNSoftware(runner);
  std::printf("%s\n", done ? "ok" : done.error().message().c_str());
  return done ? 0 : 1;
}
