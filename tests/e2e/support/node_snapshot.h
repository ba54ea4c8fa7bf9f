// A node as the resume cases compare two installations of it: what the runs
// changed on the host (the overlay's upper layer), the stubs' state, the panel's
// database as its server shows it and the completion report. What differs
// between any two runs by design is left out or masked: generated secrets, time
// stamps, the installation log, the journal, the server's data files and data
// directories moved aside. One fact a line, in a fixed order, so that two
// snapshots compare as text and a difference shows as differing lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "install/sequence_runner.h"
#include "support/sim_host.h"

namespace zelvora::e2e {

// The snapshot of `host` after `completing_out`, the standard output of the run
// that completed its installation of `sequence` (or the report it kept). Reading
// a management node's database starts its server on the host. On a host with the
// real package manager, its caches, logs and databases are left out and the
// installed packages listed as rpm shows them instead.
std::string NodeSnapshot(SimHost& host, const install::Sequence& sequence,
                         std::string_view completing_out);

// The snapshot of one uninterrupted installation of the sequence on a fresh host
// (--install-by-profile, the panel's release served), made once for each build of
// the installer, the stubs and the test program and kept in the simulated host's
// cache, so that the cases of every test process share it.
std::string ReferenceSnapshot(const install::Sequence& sequence);

// What make() gives, made once for each build as above and kept under `name`
// (an empty text is not kept).
std::string CachedForThisBuild(std::string_view name, const std::function<std::string()>& make);

// True for a path of the host (without its leading slash) that the real
// package manager keeps for itself: caches, logs, history and database.
bool IsPackageManagerData(std::string_view path);
// Each installed package as rpm lists it, in byte order, one a line.
std::string InstalledPackages(SimHost& host);

// The paths of the upper layer that a refused run must leave as they were
// (everything but the installation log, the run lock and their directories),
// with each one's type, mode, owner, time and content, and the stubs' state.
std::string HostState(const SimHost& host);

}  // namespace zelvora::e2e
