// A release archive that does not fit in the download directory: the run
// fails with a line that names the file and says that the device is full,
// leaves no part of the archive behind, and "-resume" completes the node once
// there is room. The download directory is a small file system of this test
// process's own mounts, bound over /usr/local/zelvora/tmp of the host.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "e2e_test.h"
#include "install/sequences.h"
#include "support/node_snapshot.h"
#include "support/node_steps.h"
#include "support/stop_points.h"

namespace zelvora::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

namespace fs = std::filesystem;

constexpr std::string_view kDownloadDir = "/usr/local/zelvora/tmp";
constexpr std::size_t kPage = 4096;

// The snapshot without the download directory, which the small file system
// holds in place of the upper layer.
std::string WithoutDownloadDir(const std::string& snapshot) {
  std::string kept;
  for (const std::string& line : Lines(snapshot)) {
    if (!line.starts_with("changed " + std::string(kDownloadDir))) kept += line + "\n";
  }
  return kept;
}

class DiskFullTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped()) return;
    // This process's own mounts: the small file system is seen by its hosts alone.
    static const int unshared = [] {
      if (::unshare(CLONE_NEWNS) != 0) return errno;
      if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
      return 0;
    }();
    ASSERT_EQ(unshared, 0) << std::strerror(unshared);
    ASSERT_EQ(::mount("zelvora-small", small_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                      "size=1m,mode=0755"),
              0)
        << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(small_.path().c_str(), MNT_DETACH);
  }

  // Fills the small file system up: the file systems of this machine are
  // counted in pages, and the release archives of the tests take less than one.
  void FillUp() {
    const int fd = ::open(small_.Join("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string page(kPage, 'x');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC) << std::strerror(error);
  }

  testing::TempDir small_;
  bool mounted_ = false;
};

TEST_F(DiskFullTest, NamesTheFileLeavesNoPartOfItAndResumesOnceThereIsRoom) {
  const install::Sequence& sequence = install::kAlmaLinux8KvmSequence;
  const std::string reference = ReferenceSnapshot(sequence);
  ASSERT_FALSE(reference.empty());
  const ReleaseFile& archive = kPanelReleaseFiles[1];
  ASSERT_EQ(archive.name, "zelvora-slave-install.tar.gz");
  FillUp();

  host_.ServePanelRelease();
  host_.Bind(small_.path(), kDownloadDir);
  const RunResult failed = host_.RunInstaller(InstallArgs(sequence));
  ASSERT_EQ(failed.status, 1) << failed.out << failed.err;
  const std::string saved = std::string(kDownloadDir) + "/" + std::string(archive.name);
  const std::string fatal = FatalMessage(host_.InstallLog());
  EXPECT_THAT(fatal, HasSubstr("\"" + saved + "\"")) << "names the file";
  EXPECT_THAT(fatal, HasSubstr("no space left on device"));
  const std::string url = "http://127.0.0.1:18082" + std::string(archive.url_path);
  EXPECT_EQ(fatal,
            "Failed to install slave node software: Failed to download Zelvora: failed to "
            "copy \"" +
                saved + "\" for \"" + url + "\": write " + saved + ": no space left on device");
  EXPECT_THAT(testing::NamesIn(small_.path()), ElementsAre("filler")) << "no part of the archive";
  const std::size_t step = StepIndex(sequence, "InstallSlaveSoftware");
  EXPECT_EQ(LastLine(failed.err), ResumeHint(sequence, step));

  fs::remove(small_.Join("filler"));
  const RunResult resumed = host_.RunInstaller(ResumeArgs(sequence));
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  ExpectResumedAt(sequence, step, resumed);
  EXPECT_THAT(testing::NamesIn(small_.path()),
              IsSupersetOf({std::string(archive.name), std::string("update")}));
  EXPECT_EQ(WithoutDownloadDir(NodeSnapshot(host_, sequence, resumed.out)),
            WithoutDownloadDir(reference));
}

}  // namespace
}  // namespace zelvora::e2e
