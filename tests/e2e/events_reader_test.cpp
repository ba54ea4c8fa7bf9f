// Readers of the event stream that go away or never read, with the real
// installer: a reader that closed its end before the start, one that closes it
// after the first event and one whose pipe is full from the start. The
// installation completes, and its node and log are those of an installation
// without events, but for the one line that says the events stopped.
#include <gmock/gmock.h>

#include <string>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/node_snapshot.h"
#include "support/stop_points.h"

namespace zelvora::e2e {
namespace {

constexpr std::string_view kStopped = "No more installation events are written: ";

// The log's messages without their times, and without the line that says the events stopped.
std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> messages;
  for (const std::string& line : Lines(log)) {
    const std::size_t level = line.find(" level=");
    if (line.find(kStopped) != std::string::npos) continue;
    messages.push_back(level == std::string::npos ? line : line.substr(level));
  }
  return messages;
}

class EventsReaderTest : public E2eTest {};

TEST_F(EventsReaderTest, ReaderThatGoesAwayOrNeverReadsHoldsNothingUp) {
  const install::Sequence& sequence = install::kAlmaLinux8KvmSequence;
  const std::string reference = ReferenceSnapshot(sequence);
  ASSERT_FALSE(reference.empty());
  SimHost plain;
  plain.ServePanelRelease();
  const RunResult without = plain.RunInstaller(InstallArgs(sequence));
  ASSERT_EQ(without.status, 0) << without.out << without.err;

  const std::string script = std::string(ZELVORA_TEST_SOURCE_DIR) + "/e2e/support/events_reader.py";
  for (const std::string mode : {"closed", "one", "full"}) {
    SCOPED_TRACE(mode);
    SimHost host;
    host.ServePanelRelease();
    std::vector<std::string> argv = {"/usr/bin/python3", script, mode, ZELVORA_INSTALLER_BINARY};
    for (const std::string& arg : InstallArgs(sequence)) argv.push_back(arg);
    const RunResult run = host.Run(argv);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, without.err);
    EXPECT_EQ(Progress(run), Progress(without));
    EXPECT_EQ(NodeSnapshot(host, sequence, run.out), reference);
    const std::string log = host.InstallLog();
    std::size_t notes = 0;
    for (std::size_t at = log.find(kStopped); at != std::string::npos;
         at = log.find(kStopped, at + 1)) {
      ++notes;
    }
    EXPECT_EQ(notes, 1u) << log;
    EXPECT_EQ(Messages(log), Messages(plain.InstallLog()));
  }
}

}  // namespace
}  // namespace zelvora::e2e
