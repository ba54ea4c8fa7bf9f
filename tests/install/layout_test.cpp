/*
 * Runs the installer's directory and version file steps against a temporary directory that stands
 * in for the host's root. Each test puts in place what the host already has, wraps the directory
 * in a Rooted, calls CreateDirectories or CreateVersionFiles on its state, and then reads back the
 * status, the modes and the contents. Tests that expect exact modes of new entries clear the
 * process umask before the call, so the result does not depend on who runs them.
 */
#include "install/layout.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/file_modes.h"
#include "support/recording_runner.h"
#include "support/temp_dir.h"

namespace zelvora::install {
namespace {

namespace fs = std::filesystem;
using testing::ModeOf;
using testing::ReadFile;
using testing::ScopedUmask;
using testing::TempDir;

// A node's state with its root at `root`; the layout runs no program.
struct Rooted {
  // Members are initialised in the order they are declared, so `runner` has to stay above `state`,
  // whose initialiser uses it.
  explicit Rooted(const TempDir& root) : state{.runner = runner, .root = root.path()} {}
  testing::RecordingRunner runner;
  NodeState state;
};

TEST(CreateDirectoriesTest, FreshHostGetsTheLayoutWithItsRoot) {
  TempDir root;
  // With a umask of 022, directories asked for as 0777 would also come out as 0755; with none, the
  // mode seen is the mode the code asked for.
  ScopedUmask mask(0);
  Rooted node(root);
  ASSERT_TRUE(CreateDirectories(node.state));
  for (const char* rel :
       {"/usr/local/zelvora", "/usr/local/zelvora/data", "/usr/local/zelvora/tmp"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(ModeOf(root.path() + rel), 0755u);
  }
  ASSERT_TRUE(CreateDirectories(node.state)) << "a second run finds everything in place";
  EXPECT_TRUE(node.runner.runs().empty());
}

TEST(CreateDirectoriesTest, FailureNamesTheDirectoryAndSkipsTheRest) {
  TempDir root;
  fs::create_directories(root.Join("usr"));
  // A regular file in the place of a parent directory makes mkdir fail below it, even for root,
  // whom mode bits would not stop.
  const std::string blocker = root.WriteFile("usr/local", "not a directory");
  const std::string data = root.path() + "/usr/local/zelvora/data/";
  Rooted node(root);
  auto st = CreateDirectories(node.state);
  ASSERT_FALSE(st);
  // The outer message names the path as the host knows it, the inner one the path in the tree, and
  // the mkdir part the component that is in the way.
  EXPECT_EQ(st.error().message(),
            fmt::format("Failed to create directory /usr/local/zelvora/data/: failed to create "
                        "directory \"{}\": mkdir {}: not a directory",
                        data, blocker));
}

TEST(CreateVersionFilesTest, Cases) {
  struct Case {
    const char* name;
    bool data_is_file;
    int runs;
    const char* error;  // "" for success; {} stands for the root
  };
  const Case cases[] = {
      {"fresh data directory", false, 1, ""},
      {"written twice", false, 2, ""},
      {"regular file at the data path", true, 1, "open {}/usr/local/zelvora/data: not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    fs::create_directories(root.Join("usr/local/zelvora"));
    if (c.data_is_file) {
      root.WriteFile("usr/local/zelvora/data", "x");
    } else {
      fs::create_directories(root.Join("usr/local/zelvora/data"));
    }
    Rooted node(root);
    // Holds for the row with a file at the data path too: that obstacle only shows when
    // CreateVersionFiles opens a file below it.
    ASSERT_TRUE(CreateDirectories(node.state)) << "something stands at each path";
    Status st;
    for (int i = 0; i < c.runs; ++i) st = CreateVersionFiles(node.state, "8");
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(ReadFile(root.Join("usr/local/zelvora/data/.os_version")), "8\n");
      EXPECT_EQ(ReadFile(root.Join("usr/local/zelvora/data/osversion.dat")), "8\n");
    } else {
      ASSERT_FALSE(st);
      // The pattern comes from the table at run time, so fmt cannot check it while compiling and
      // needs fmt::runtime.
      EXPECT_EQ(st.error().message(), fmt::format(fmt::runtime(c.error), root.path()));
    }
  }
}

TEST(CreateVersionFilesTest, NewFilesAre0644AndExistingOnesKeepTheirMode) {
  TempDir root;
  ScopedUmask mask(0);
  fs::create_directories(root.Join("usr/local/zelvora/data"));
  // The old text is longer than the new "8\n", so anything left of it would show in the final
  // comparison.
  const std::string kept = root.WriteFile("usr/local/zelvora/data/osversion.dat", "7\nold\n");
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  Rooted node(root);
  ASSERT_TRUE(CreateVersionFiles(node.state, "8"));
  EXPECT_EQ(ModeOf(root.Join("usr/local/zelvora/data/.os_version")), 0644u);
  EXPECT_EQ(ModeOf(kept), 0600u);
  EXPECT_EQ(ReadFile(kept), "8\n");
}

}  // namespace
}  // namespace zelvora::install
