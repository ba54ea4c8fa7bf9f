// Durability before "done": the parts that a power cut tests end to end
// (tests/e2e/stops_power_cut_test.cpp) and what these tests can see of them
// here: descriptors held, directories named once, file systems passed over.
#include "fs/durable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace zelvora::fs {
namespace {

using testing::ReadFile;
using testing::TempDir;

// The iterator's own descriptor on /proc/self/fd is counted as well. It is there in every call, so
// it cancels out when two counts are compared.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST(WriteBackTest, HoldsAFewHundredDescriptorsAtMostAndFinishesThemAll) {
  TempDir dir;
  const std::size_t before = OpenDescriptors();
  WriteBack written;
  std::size_t most = 0;
  // 600 files are well over the 256 allowed below, so WriteBack has to finish and release some of
  // them before Finish is called.
  for (int i = 0; i < 600; ++i) {
    const std::string path = dir.Join("f" + std::to_string(i));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    // The LoggedFd takes the descriptor over: the test does not close it, and the count after
    // Finish shows that it was released.
    ASSERT_TRUE(written.Add(LoggedFd(fd, path), path));
    most = std::max(most, OpenDescriptors() - before);
  }
  // The caller keeps this descriptor and closes it itself, unlike those handed over in a LoggedFd.
  const int dir_fd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  // Named twice: held once.
  ASSERT_TRUE(written.AddDirectory(dir_fd, dir.path()));
  const std::size_t once = OpenDescriptors();
  ASSERT_TRUE(written.AddDirectory(dir_fd, dir.path()));
  EXPECT_EQ(OpenDescriptors(), once);
  ::close(dir_fd);
  EXPECT_LE(most, 256u);
  ASSERT_TRUE(written.Finish());
  EXPECT_EQ(OpenDescriptors(), before) << "every descriptor released";
  EXPECT_EQ(ReadFile(dir.Join("f599")), "x");
}

TEST(SyncDirectoryTest, TakesADescriptorOpenedForItsPathAlone) {
  TempDir dir;
  // fsync refuses an O_PATH descriptor with EBADF, so SyncDirectory cannot simply pass this one on
  // to it.
  const int fd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(SyncDirectory(fd, dir.path()));
  ::close(fd);
}

TEST(SyncFileSystemsOfTest, PassesOverWhatIsMissingAndRefusesWhatIsNoDirectory) {
  TempDir dir;
  const std::string file = dir.WriteFile("file", "x");
  const std::string missing = dir.Join("missing");
  // The missing path stands beside a real one: it is skipped without failing the whole call.
  const std::string_view present[] = {dir.path(), missing};
  EXPECT_TRUE(SyncFileSystemsOf(present));
  // This path exists but is a file, which is an error and not something to pass over.
  const std::string_view wrong[] = {file};
  const Status refused = SyncFileSystemsOf(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "open " + file + ": not a directory");
}

}  // namespace
}  // namespace zelvora::fs
