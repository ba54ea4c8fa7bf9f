// Base of the end-to-end cases: a fresh simulated host per case, skipped with a
// clear message where the simulated host cannot run, and the ways to read what
// an operator saw.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/sim_host.h"

namespace zelvora::e2e {

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = SimHost::Unavailable();
    if (!why.empty()) GTEST_SKIP() << "end-to-end case skipped: " << why;
  }

  SimHost host_;
};

// What `clear` writes on an xterm: the start of every run's standard output.
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J\x1b[3J";
inline constexpr std::string_view kBanner = "Zelvora Installer V" ZELVORA_E2E_VERSION "\n";

// Standard output without the screen clearing and without the coloured log lines:
// the reports, menu and prompts the installer prints itself.
std::string Printed(std::string_view out);
// The coloured log lines of standard output, as "LEVL message" with the time and the
// padding taken out ("INFO Running general system pre-checks").
std::vector<std::string> TerminalLog(std::string_view out);
// The "** " progress entries (and dnf's cache line between them) of the
// terminal log, in order; and expected lines as the terminal shows them, its
// padding hiding a message's trailing blank.
std::vector<std::string> Progress(const RunResult& run);
std::vector<std::string> Padded(std::vector<std::string> lines);
// The installation log's lines of one level ("error", "fatal").
std::vector<std::string> LogLevels(const SimHost& host, std::string_view level);

// What stands at a path of the upper layer (lstat; a link is not followed).
struct Stat {
  std::string type;  // "file", "dir", "link", "none"
  unsigned mode = 0;
  unsigned uid = 0, gid = 0;
};
Stat StatOf(const std::string& path);
// The panel account's numeric ids from the host's user database ({0, 0}: none).
std::pair<unsigned, unsigned> PanelIds(const SimHost& host);

// A log entry's value as written: a double-quoted one with its escapes
// undone, a bare one as it stands.
std::string Unquote(std::string_view value);
// The message of the installation log's last entry when it is a fatal one
// ("<empty log>", "<last entry not fatal: ...>" otherwise).
std::string FatalMessage(const std::string& log);
// Fails the case when any of `secrets` stands on the terminal (either stream)
// or in the installation log.
void ExpectNoSecretShown(const SimHost& host, const RunResult& run,
                         const std::vector<std::string>& secrets);
// The lines of a text, without their line feeds.
std::vector<std::string> Lines(std::string_view text);

}  // namespace zelvora::e2e
