// A host's package database, services and kernel parameters as the query
// programs report them, for the receipt and -verify: rpm -qa, systemctl
// is-enabled / is-active and sysctl -n answer from these maps, and every
// command line is recorded so a test can see that only queries ran.
#pragma once

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "proc/runner.h"

namespace zelvora::testing {

struct ScriptedPackage {
  std::string name, version, release, arch;
};

struct ScriptedService {
  bool enabled = false;
  bool active = false;
};

class ScriptedHost final : public proc::Runner {
 public:
  std::vector<ScriptedPackage> packages;
  std::map<std::string, ScriptedService> services;
  std::map<std::string, std::string> sysctl;
  bool systemctl_broken = false;  // systemctl cannot be started

  proc::RunResult Execute(const proc::Command& command,
                          const proc::RunPolicy& /*policy*/) override {
    lines.push_back(proc::CommandText(command.program, command.args));
    const std::vector<std::string>& args = command.args;
    if (command.program == "rpm") {
      std::string out;
      for (const ScriptedPackage& p : packages) {
        out += fmt::format(R"({{"name": "{}", "version": "{}", "release": "{}", "arch": "{}"}},)",
                           p.name, p.version, p.release, p.arch);
      }
      return {out, 0};
    }
    if (command.program == "systemctl" && args.size() == 2) {
      if (systemctl_broken) return {Fail("fork/exec systemctl: no such file or directory"), -1};
      const auto at = services.find(args[1]);
      const ScriptedService service = at == services.end() ? ScriptedService{} : at->second;
      const bool yes = args[0] == "is-enabled" ? service.enabled : service.active;
      if (yes) return {std::string(args[0] == "is-enabled" ? "enabled\n" : "active\n"), 0};
      return {Fail(fmt::format("systemctl {}: exit status 1", args[0])),
              args[0] == "is-enabled" ? 1 : 3};
    }
    if (command.program == "sysctl" && args.size() == 2 && args[0] == "-n") {
      const auto at = sysctl.find(args[1]);
      if (at == sysctl.end()) return {Fail("sysctl: exit status 255"), 255};
      return {at->second + "\n", 0};
    }
    return {Fail(fmt::format("{} is not a query", lines.back())), 1};
  }

  std::vector<std::string> lines;
};

}  // namespace zelvora::testing
