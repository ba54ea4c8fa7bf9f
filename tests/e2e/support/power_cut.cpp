#include "support/power_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/node_snapshot.h"
#include "support/node_steps.h"
#include "support/stop_points.h"

namespace zelvora::e2e {
namespace {

// Inside the host (sandbox.h): LazyFS's view of the directories it covers,
// one backing directory each in the order of PowerCutPaths.
constexpr std::string_view kBacking = "/var/lib/simhost/lazyfs/backing/";
constexpr std::size_t kJournalIndex = 1;
// LazyFS reads each fault command in one read of at most 100 bytes.
constexpr std::size_t kMaxCommand = 99;

std::string Config(bool log_operations, const std::string& injections) {
  return "[faults]\nfifo_path=\"/var/lib/simhost/lazyfs.fifo\"\n"
         "[cache]\napply_eviction=false\n"
         "[cache.simple]\ncustom_size=\"8mb\"\nblocks_per_page=1\n"
         "[filesystem]\nlog_all_operations=" +
         std::string(log_operations ? "true" : "false") +
         "\nlogfile=\"/var/lib/simhost/lazyfs.log\"\n" + injections;
}

void WriteState(const SimHost& host, std::string_view name, const std::string& text) {
  simhost::WriteWholeFile(host.dir() + "/state/" + std::string(name), text);
}

// The host path LazyFS names by its backing path, or "" for another.
std::string HostPath(const std::string& backing) {
  if (!backing.starts_with(kBacking)) return "";
  const std::string rest = backing.substr(kBacking.size());
  const std::size_t slash = rest.find('/');
  const std::size_t index = std::stoul(rest.substr(0, slash));
  return PowerCutPaths().at(index) + (slash == std::string::npos ? "" : rest.substr(slash));
}

// LazyFS's name of a host path under one of PowerCutPaths.
std::string BackingPath(const std::string& host_path) {
  const std::vector<std::string>& paths = PowerCutPaths();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (host_path.starts_with(paths[i] + "/")) {
      return std::string(kBacking) + std::to_string(i) + host_path.substr(paths[i].size());
    }
  }
  throw std::logic_error(host_path + " is not under LazyFS");
}

std::string Escaped(const std::string& text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, kSpecial, R"(\$&)");
}

std::string JournalBacking() {
  return std::string(kBacking) + std::to_string(kJournalIndex) + "/journal";
}

// The uninterrupted installation with LazyFS logging every operation: each
// rename into place, and the journal's syncs, which say whose step it is.
std::string Record(const install::Sequence& sequence) {
  SimHost host;
  host.SetOs(HostOsOf(sequence));
  host.ServePanelRelease();
  host.CoverWithLazyFs(PowerCutPaths());
  WriteState(host, "lazyfs.toml", Config(true, ""));
  WriteState(host, "lazyfs-commands", "");
  const RunResult run = host.RunInstaller(InstallArgs(sequence));
  if (run.status != 0) {
    ADD_FAILURE() << "the installation with LazyFS failed\n" << run.out << run.err;
    return "";
  }
  static const std::regex kRename(R"(lfs_rename\(from=([^,]*),to=([^)]*)\))");
  static const std::regex kSync(R"(lfs_fsync\(path=([^,]*),)");
  std::string events, last;
  for (const std::string& line : Lines(host.ReadStubState("lazyfs.log"))) {
    std::smatch m;
    std::string event;
    if (std::regex_search(line, m, kRename)) {
      event = "rename " + HostPath(m[2].str());
    } else if (std::regex_search(line, m, kSync) && m[1].str() == JournalBacking()) {
      event = "journal";
    } else {
      continue;
    }
    // A file put in place again in the same step counts once: a cut falls
    // after the first time.
    if (event.starts_with("rename ") && event == last) continue;
    events += event + "\n";
    last = event;
  }
  return events;
}

}  // namespace

const std::vector<std::string>& PowerCutPaths() {
  static const std::vector<std::string> paths = {"/usr/local/zelvora", "/var/lib/zelvora-installer",
                                                 "/etc/selinux", "/etc/sysctl.d"};
  return paths;
}

std::vector<std::vector<std::string>> FilesWrittenBySteps(const install::Sequence& sequence) {
  const std::string events =
      CachedForThisBuild(std::string(sequence.name) + "-lazyfs", [&] { return Record(sequence); });
  std::vector<std::vector<std::string>> files(sequence.steps.size() + 1);
  std::size_t syncs = 0;
  for (const std::string& event : Lines(events)) {
    if (event == "journal") {
      ++syncs;
      continue;
    }
    // Before the first step's line: the journal's own start. A step's own come
    // after its start line (an odd count of syncs), what comes after its done
    // line counts as the next step's, and after the last one's as the end's
    // (the report).
    if (syncs == 0) continue;
    const std::size_t step = std::min(syncs / 2, sequence.steps.size());
    const std::string file = event.substr(std::string_view("rename ").size());
    if (std::find(files[step].begin(), files[step].end(), file) == files[step].end()) {
      files[step].push_back(file);
    }
  }
  return files;
}

void ArmPowerCut(SimHost& host, const PowerCut* cut, std::size_t from) {
  std::string injections, commands;
  if (cut != nullptr && cut->file.empty()) {
    // The journal is synced at each step's start and done lines.
    const std::size_t occurrence = 2 * (cut->step - from) + 2;
    injections = "[[injection]]\ntype=\"clear-cache\"\nfrom=\"" + JournalBacking() +
                 "\"\ntiming=\"after\"\nop=\"fsync\"\noccurrence=" + std::to_string(occurrence) +
                 "\ncrash=true\n";
  } else if (cut != nullptr) {
    // The end of LazyFS's name for the file, as much of it as a command holds.
    const std::string prefix = "lazyfs::crash::timing=after::op=rename::from_rgx=.::to_rgx=";
    const std::string name = BackingPath(cut->file);
    std::size_t from = 0;
    while (prefix.size() + Escaped(name.substr(from)).size() + 1 > kMaxCommand) {
      from = name.find('/', from + 1);
      if (from == std::string::npos) throw std::logic_error("too long for LazyFS: " + name);
    }
    commands = prefix + Escaped(name.substr(from)) + "$\n";
  }
  WriteState(host, "lazyfs.toml", Config(false, injections));
  WriteState(host, "lazyfs-commands", commands);
}

bool PowerWasCut(const SimHost& host) {
  // Each run's LazyFS begins its log anew.
  return host.ReadStubState("lazyfs.log").find("Killing LazyFS") != std::string::npos;
}

}  // namespace zelvora::e2e
