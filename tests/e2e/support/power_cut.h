// Power cuts on the simulated host. LazyFS covers the directories the installer
// writes itself and host programs do not (the panel's tree with its download
// directory, the journal's directory, SELinux's configuration and the sysctl
// drop-ins): what is written there stays in its cache until synced, and a cut
// kills LazyFS, losing all of it at once, while creations, renames and removals
// have reached the host. Package files stay outside: LazyFS does not see the
// syncfs that makes them durable.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "install/sequence_runner.h"
#include "support/sim_host.h"

namespace zelvora::e2e {

// The directories LazyFS covers.
const std::vector<std::string>& PowerCutPaths();

// Where a cut falls in a run: after the rename that puts a file the installer
// wrote in place (empty: after the step's "done" line reached the journal).
struct PowerCut {
  std::size_t step = 0;  // past the last step: once every step is done
  std::string file;
};

// The files each step of the sequence puts in place under PowerCutPaths, in
// order, as an uninterrupted installation on a fresh host does it (recorded
// once for each build), and last those put in place after every step is done
// (the completion report's).
std::vector<std::vector<std::string>> FilesWrittenBySteps(const install::Sequence& sequence);

// Sets the host's LazyFS up for its next run: the cut (none: nothing is cut
// until the run ends), in a run that goes on from step `from`.
void ArmPowerCut(SimHost& host, const PowerCut* cut, std::size_t from);
// Whether the last run's LazyFS went down at its cut.
bool PowerWasCut(const SimHost& host);

}  // namespace zelvora::e2e
