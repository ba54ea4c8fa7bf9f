// What every installation step is given: the runner of host programs, the
// tree the installer's own file work happens in, the database server it opens
// sessions with, and the servers it fetches from; and what a sequence carries
// from one step to a later one.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "db/session.h"
#include "install/distribution.h"
#include "proc/runner.h"
#include "settings/build_settings.h"

namespace zelvora::install {

// A compute node's registration pair (install/auth_data.h).
struct AuthData {
  std::string auth_id;
  std::string auth_key;
};

struct NodeState {
  proc::Runner& runner;  // runs every host program of the installation
  // Put in front of every path the installer itself opens, reads, writes,
  // renames or looks at ("" on a real host: the host's own tree). Paths given
  // to host programs, and those a step names in its messages and log lines,
  // are the host's, without it.
  std::string root{};
  // What the steps that differ between distributions read (the profile's).
  Distribution distribution{};
  // Where the steps open their database sessions.
  db::Endpoint database{};
  // The package repository server (the panel's repository file) and the
  // file-distribution server (the release manifest and archives).
  std::string repo_base_url{settings::kRepoBaseUrl};
  std::string files_base_url{settings::kFilesBaseUrl};
  // The time an earlier data directory moved aside is named after.
  std::chrono::system_clock::time_point (*now)() = [] { return std::chrono::system_clock::now(); };

  AuthData auth{};      // a compute node's pair, from PrepareAuthData to the report
  std::string mn_ip{};  // a management node's address, from the database to the report

  // Where the installer itself finds the host's `absolute` path.
  std::string Path(std::string_view absolute) const { return root + std::string(absolute); }
};

}  // namespace zelvora::install
