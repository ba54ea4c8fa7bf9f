#include "support/step_rerun.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <map>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/node_snapshot.h"
#include "support/node_steps.h"

namespace zelvora::e2e {
namespace {

namespace fs = std::filesystem;
using std::string_view;

constexpr std::string_view kCredentialsPath = "/usr/local/zelvora/includes/zelvora.conf";
constexpr std::string_view kDataDir = "/var/lib/mysql";
constexpr std::string_view kStubStates[] = {"services.json", "nft.json", "sysctl.json", "selinux",
                                            "rpmdb.json"};

// What the database group is allowed to change: the server's own files, and
// the generated credentials' content (not their file's mode or owner).
bool IsServerData(std::string_view path) {
  return path == kDataDir.substr(1) || path.starts_with(std::string(kDataDir.substr(1)) + "/") ||
         path.starts_with(std::string(kDataDir.substr(1)) + ".before-zelvora-") ||
         path.starts_with("var/log/mariadb") || path.starts_with("run/mariadb");
}

// Every entry of the upper layer but the logs: "type mode uid:gid" and the
// content of a file (a digest past a few hundred bytes), a link's target or a
// device's numbers.
std::map<std::string, std::string> HostFiles(const SimHost& host, bool group, bool real) {
  std::map<std::string, std::string> entries;
  const std::string upper = host.Changed("/");
  for (const auto& entry : fs::recursive_directory_iterator(upper)) {
    const std::string path = entry.path().string().substr(upper.size());
    if (path == "var/log/zelvora/installer.log" || path == "run/zelvora-installer.lock") continue;
    if (group && IsServerData(path)) continue;
    if (real && IsPackageManagerData(path)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    std::string facts = fmt::format("{:o} {}:{}", st.st_mode, st.st_uid, st.st_gid);
    if (S_ISLNK(st.st_mode)) {
      facts += " -> " + fs::read_symlink(entry.path()).string();
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      facts += fmt::format(" dev {}:{}", major(st.st_rdev), minor(st.st_rdev));
    } else if (S_ISREG(st.st_mode) && !(group && "/" + path == kCredentialsPath)) {
      const std::string content = host.ReadChanged("/" + path);
      facts += content.size() <= 200 ? " " + content
                                     : fmt::format(" {} bytes #{:x}", content.size(),
                                                   std::hash<std::string>{}(content));
    }
    entries[path] = facts;
  }
  return entries;
}

// The differences between two listings, one line each.
std::vector<std::string> Differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::vector<std::string> lines;
  for (const auto& [path, facts] : before) {
    const auto now = after.find(path);
    if (now == after.end()) {
      lines.push_back("gone: /" + path + " (" + facts + ")");
    } else if (now->second != facts) {
      lines.push_back("changed: /" + path + " from (" + facts + ") to (" + now->second + ")");
    }
  }
  for (const auto& [path, facts] : after) {
    if (!before.contains(path)) lines.push_back("new: /" + path + " (" + facts + ")");
  }
  return lines;
}

// The sequence's steps as they run again: one by one, and the steps of a group
// (a resumed installation restarts them from its first) as one.
std::vector<std::vector<std::string>> RerunUnits(const install::Sequence& sequence) {
  std::vector<std::vector<std::string>> units;
  for (const install::SequenceStep& step : sequence.steps) {
    std::string name(step.name);
    if (step.group != step.name && !units.empty()) {
      units.back().push_back(std::move(name));
    } else {
      units.push_back({std::move(name)});
    }
  }
  return units;
}

std::string Joined(const std::vector<std::string>& names) {
  return fmt::format("{}", fmt::join(names, ", "));
}

std::vector<std::string> MovedAsideDirs(const SimHost& host) {
  std::vector<std::string> moved;
  std::error_code absent;
  for (const auto& entry : fs::directory_iterator(host.Changed("/var/lib"), absent)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("mysql.before-zelvora-")) moved.push_back(name);
  }
  return moved;
}

// What a run stopped in the middle of a step (killed, or the host down) can
// leave: the host as the complete installation left it, then this undone. The
// step run again on it must leave the host as the complete installation did.
// Only steps whose files no later step changes are stopped so; the files of
// the others are written whole or not at all (fs/pending_file.h).
struct Stop {
  std::string_view step;
  const char* where;
  const char* undo;  // a shell script run on the host
};

const Stop kStops[] = {
    {"DisableSelinux", "before anything",
     "setenforce 1 && sed -i "
     "s/^SELINUX=disabled/SELINUX=enforcing/ /etc/selinux/config && "
     "echo half > /etc/selinux/.config.AbCdEfGhIj12.part"},
    {"InstallLibguestfsAlmaLinux", "before the repository file",
     "rm /etc/yum.repos.d/libguestfs-brumo.repo"},
    {"InstallZelvoraYumRepos", "in the middle of the repository file's download",
     "rm /etc/yum.repos.d/kadrimoor.repo && echo '[half' > "
     "/etc/yum.repos.d/.kadrimoor.repo.AbCdEfGhIj12.part"},
    {"ConfigureFirewall", "before firewalld was stopped",
     "systemctl start firewalld && systemctl enable firewalld && "
     "echo '-A INPUT -j ACCEPT' > /etc/sysconfig/iptables"},
    {"InstallSlaveStack", "after the PHP link's removal", "rm /usr/bin/php"},
    {"InstallSlaveStack", "with the link's PHP gone since",
     "ln -sfn /usr/local/zlvstack/php7/bin/php-gone /usr/bin/php"},
    {"InstallMNStack", "with the link's PHP gone since",
     "ln -sfn /usr/local/zlvstack/php7/bin/php-gone /usr/bin/php"},
    {"ConfigureDHCPD", "after the file's removal (the link dangling)", "rm /etc/dhcpd.conf"},
    {"ConfigureDHCPD", "after the link's removal", "rm /etc/dhcp/dhcpd.conf"},
    {"ConfigureNetworking", "before the drop-in",
     "rm /etc/sysctl.d/99-zelvo-ip-forward.conf && sysctl net.ipv4.ip_forward=0 && "
     "echo half > /etc/sysctl.d/.99-zelvo-ip-forward.conf.AbCdEfGhIj12.part && "
     "systemctl start NetworkManager && systemctl enable NetworkManager"},
    {"InstallSlaveSoftware", "in the middle of the first download",
     "cd /usr/local/zelvora/tmp && rm zelvora-slave-install.tar.gz && head -c 4096 "
     "/dev/urandom > .zelvora-slave-install.tar.gz.AbCdEfGhIj12.part"},
    {"InstallSlaveSoftware", "in the middle of the extraction",
     "rm -r /usr/local/zelvora/system /usr/local/zelvora/tmp/update"},
    {"DbInstallEngine", "in the engine's step, after the options' removal", "rm /etc/my.cnf"},
    {"DbInstallEngine", "in the configuration, before the credentials",
     "rm /usr/local/zelvora/includes/zelvora.conf"},
};

}  // namespace

void ExpectEveryStepRunsAgainAsOnce(SimHost& host, const std::string& profile, bool real) {
  const install::Sequence& sequence = SequenceFor(profile);
  host.SetOs(HostOsOf(sequence));
  host.ServePanelRelease();
  const RunResult installed = host.RunInstaller({"--install-by-profile", profile});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  ASSERT_THAT(InstalledPackages(host), ::testing::HasSubstr("\nfirewalld-"));

  for (const std::vector<std::string>& unit : RerunUnits(sequence)) {
    SCOPED_TRACE(Joined(unit));
    const bool group = unit.size() > 1;
    const std::map<std::string, std::string> files = HostFiles(host, group, real);
    std::map<std::string_view, std::string> states;
    for (std::string_view name : kStubStates) states[name] = host.ReadStubState(name);
    const std::string packages = InstalledPackages(host);

    const auto run_again = [&] {
      const std::size_t moved = MovedAsideDirs(host).size();
      const bool server_data = fs::exists(host.Changed(kDataDir));
      const std::string credentials = host.ReadChanged(kCredentialsPath);
      std::vector<std::string> argv = {ZELVORA_INSTALL_STEP_BINARY};
      argv.insert(argv.end(), unit.begin(), unit.end());
      const RunResult again = host.Run(argv);
      EXPECT_EQ(again.status, 0) << again.out << again.err;
      // The probe's own last line, after the steps' output.
      EXPECT_TRUE(again.out == "ok\n" || again.out.ends_with("\nok\n")) << again.out;

      EXPECT_THAT(Differences(files, HostFiles(host, group, real)), ::testing::IsEmpty());
      for (std::string_view name : kStubStates) {
        EXPECT_EQ(host.ReadStubState(name), states[name]) << name;
      }
      EXPECT_EQ(InstalledPackages(host), packages);
      if (group) {
        // The earlier server's data kept aside, and the panel's new credentials.
        EXPECT_EQ(MovedAsideDirs(host).size(), moved + (server_data ? 1 : 0));
        EXPECT_NE(host.ReadChanged(kCredentialsPath), credentials);
      }
    };
    run_again();
    for (const Stop& stop : kStops) {
      if (stop.step != unit.front()) continue;
      SCOPED_TRACE(std::string("stopped ") + stop.where);
      const RunResult undone = host.Run({"/bin/sh", "-c", stop.undo});
      ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
      run_again();
    }
  }
}

}  // namespace zelvora::e2e
