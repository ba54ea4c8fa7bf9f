#include "fs/pending_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "fs/safe_open.h"
#include "support/file_modes.h"
#include "support/no_unnamed_files.h"
#include "support/temp_dir.h"

namespace zelvora::fs {
namespace {

using testing::NamesIn;
using testing::ReadFile;
using testing::TempDir;

// dnf reads every *.repo file of its directory: a repository file being
// written must not look like one until it is complete.
TEST(PendingFileTest, HiddenUntilCommittedAndGoneIfNever) {
  TempDir dir;
  auto at = OpenDirectory(dir.path());
  ASSERT_TRUE(at);
  {
    auto file = PendingFile::Create(at->get(), "kadrimoor.repo", dir.Join("kadrimoor.repo"), 0644);
    ASSERT_TRUE(file) << file.error().message();
    const auto names = NamesIn(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(names[0], std::regex(R"(\.kadrimoor\.repo\.[A-Za-z0-9]{12}\.part)")))
        << names[0];
  }
  EXPECT_TRUE(NamesIn(dir.path()).empty()) << "an uncommitted file is removed";

  auto file = PendingFile::Create(at->get(), "kadrimoor.repo", dir.Join("kadrimoor.repo"), 0644);
  ASSERT_TRUE(file);
  ASSERT_EQ(::write(file->fd(), "[kadrimoor]\n", 12), 12);
  ASSERT_TRUE(file->Commit());
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"kadrimoor.repo"});
  EXPECT_EQ(ReadFile(dir.Join("kadrimoor.repo")), "[kadrimoor]\n");
}

// Bytes that are not checked yet get no name anybody could reach: none at all
// while they are written, or, where the file system cannot make unnamed
// files, a name inside a directory only root may enter. Committed, the file
// has its name and nothing else is left; dropped, nothing is left at all.
TEST(PendingFileTest, UnnamedUntilCommitted) {
  struct Case {
    const char* name;
    bool without_unnamed_files;
    std::string while_written;  // what the directory shows: "" or the private directory's form
  };
  const Case cases[] = {
      {"unnamed", false, ""},
      {"in a directory of its own", true, R"(\.a\.tar\.gz\.[A-Za-z0-9]{12}\.part 40700)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Join("a.tar.gz");
    const std::string failure = testing::InChildProcess(c.without_unnamed_files, [&] {
      auto at = OpenDirectory(dir.path());
      if (!at) return at.error().message();
      // Each entry's name, type and permission bits ("a.tar.gz 100644").
      const auto shown = [&] {
        std::string names;
        for (const std::string& name : NamesIn(dir.path())) {
          struct stat st {};
          ::lstat(dir.Join(name).c_str(), &st);
          names += fmt::format("{}{} {:o}", names.empty() ? "" : " ", name, st.st_mode);
        }
        return names;
      };
      {
        auto dropped = PendingFile::CreateUnnamed(at->get(), "a.tar.gz", path, 0644);
        if (!dropped) return dropped.error().message();
      }
      if (!NamesIn(dir.path()).empty()) return "a dropped file left " + shown();
      auto file = PendingFile::CreateUnnamed(at->get(), "a.tar.gz", path, 0644);
      if (!file) return file.error().message();
      if (::write(file->fd(), "body", 4) != 4) return std::string("write failed");
      if (!std::regex_match(shown(), std::regex(c.while_written))) {
        return "while written: " + shown();
      }
      auto reopened = file->ReopenReadOnly();
      if (!reopened) return reopened.error().message();
      if (auto committed = file->Commit(); !committed) return committed.error().message();
      if (shown() != "a.tar.gz 100644") return "committed: " + shown();
      char read_back[8] = {};
      if (::pread(reopened->get(), read_back, sizeof read_back, 0) != 4 ||
          std::string_view(read_back) != "body") {
        return std::string("the reopened descriptor does not read the file");
      }
      return std::string();
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(ReadFile(path), "body");
  }
}

// A killed run's directory of its own goes with what it holds; one of that
// form that others may enter is no such directory and stays.
TEST(PendingFileTest, AbandonedDirectoriesOfTheirOwnAreRemoved) {
  TempDir dir;
  auto at = OpenDirectory(dir.path());
  ASSERT_TRUE(at);
  ASSERT_EQ(::mkdir(dir.Join(".a.tar.gz.PrivPrivPriv.part").c_str(), 0700), 0);
  dir.WriteFile(".a.tar.gz.PrivPrivPriv.part/a.tar.gz", "half");
  ASSERT_EQ(::mkdir(dir.Join(".a.tar.gz.OpenOpenOpen.part").c_str(), 0755), 0);
  ASSERT_TRUE(RemoveAbandonedPendingFiles(at->get(), "a.tar.gz", dir.Join("a.tar.gz")));
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{".a.tar.gz.OpenOpenOpen.part"});
}

// A process killed while it wrote leaves its new file behind; the next writer
// of the same name removes exactly such files: regular ones, named as Create
// names them for that name.
TEST(PendingFileTest, AbandonedNewFilesOfTheNameAreRemovedAndNothingElse) {
  TempDir dir;
  auto at = OpenDirectory(dir.path());
  ASSERT_TRUE(at);
  // As a writer killed before its commit leaves it (the name's form is
  // Create's, shown above).
  dir.WriteFile(".a.tar.gz.zZ09zZ09zZ09.part", "half");
  const std::string kept[] = {
      "a.tar.gz",
      ".a.tar.gz.AbCdEfGhIj1.part",     // one character short
      ".a.tar.gz.AbCdEfGhIj1-.part",    // not of the random alphabet
      ".b.tar.gz.AbCdEfGhIj12.part",    // another name's
      ".a.tar.gz.AbCdEfGhIj12.part.x",  // not ending so
  };
  for (const std::string& name : kept) dir.WriteFile(name, "keep");
  ASSERT_EQ(
      ::symlink(dir.Join("a.tar.gz").c_str(), dir.Join(".a.tar.gz.LinkLinkLink.part").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.Join(".a.tar.gz.DirDirDirDir.part").c_str(), 0755), 0);

  ASSERT_TRUE(RemoveAbandonedPendingFiles(at->get(), "a.tar.gz", dir.Join("a.tar.gz")));
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.push_back(".a.tar.gz.DirDirDirDir.part");
  expected.push_back(".a.tar.gz.LinkLinkLink.part");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> left = NamesIn(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(ReadFile(dir.Join("a.tar.gz")), "keep");
}

// The writers of whole files remove what a killed writer of the name left.
TEST(PendingFileTest, WritersOfTheNameRemoveItsAbandonedNewFile) {
  struct Case {
    const char* name;
    Status (*write)(const std::string& path);
  };
  const Case cases[] = {
      {"ReplaceFile", [](const std::string& p) { return ReplaceFile(p, "new", 0644); }},
      {"RewriteFile", [](const std::string& p) { return RewriteFile(p, "new", 0644); }},
      {"WriteOwnedFile",
       [](const std::string& p) {
         return WriteOwnedFile(p, "new", 0600, ::geteuid(), ::getegid());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile(".f.conf.AbCdEfGhIj12.part", "half");
    ASSERT_TRUE(c.write(dir.Join("f.conf")));
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"f.conf"});
    EXPECT_EQ(ReadFile(dir.Join("f.conf")), "new");
  }
}

TEST(RewriteFileTest, KeepsModeAndOwnerOfTheOldFileAndRefusesSpecialFiles) {
  TempDir dir;
  const std::string path = dir.WriteFile("f", "old");
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  ASSERT_TRUE(RewriteFile(path, "new", 0600));
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(testing::ModeOf(path), 0604u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u) << "the old file's owner";
  }

  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0644), 0);
  auto refused = RewriteFile(dir.Join("fifo"), "x", 0644);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), dir.Join("fifo") + " is a named pipe, not a regular file");
}

// Files holding secrets: whatever the mask, and whatever an earlier file at
// the name allowed, the result is exactly root's and the group's with the mode.
TEST(WriteOwnedFileTest, NewAndExistingFilesGetExactlyTheModeAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  constexpr gid_t kGroup = 4321;
  struct Case {
    const char* name;
    bool existing;
    mode_t old_mode;
    mode_t mask;
  };
  constexpr Case kCases[] = {
      {"new file, no mask", false, 0, 0},
      {"new file, strict mask", false, 0, 077},
      {"existing world-readable file", true, 0666, 022},
      {"existing set-id file", true, 06777, 0},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join(c.name);
    if (c.existing) {
      dir.WriteFile(c.name, "an older and longer content\n");
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(path.c_str(), c.old_mode), 0);
    }
    const mode_t old_mask = ::umask(c.mask);
    auto written = WriteOwnedFile(path, "secret\n", 0640, 0, kGroup);
    ::umask(old_mask);
    ASSERT_TRUE(written) << written.error().message();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(ReadFile(path), "secret\n");
  }
}

TEST(WriteOwnedFileTest, RefusesLinksPipesAndDirectoriesLeavingThemAsTheyWere) {
  TempDir dir;
  const std::string target = dir.WriteFile("target", "keep\n");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string link = dir.Join("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = dir.Join("dangling");
  ASSERT_EQ(::symlink(dir.Join("nowhere").c_str(), dangling.c_str()), 0);
  const std::string fifo = dir.Join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string subdir = dir.Join("dir");
  ASSERT_EQ(::mkdir(subdir.c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string type;
  };
  const Case cases[] = {{link, "symbolic link"},
                        {dangling, "symbolic link"},
                        {fifo, "named pipe"},
                        {subdir, "directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = WriteOwnedFile(c.path, "secret\n", 0640, ::geteuid(), ::getegid());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), c.path + " is a " + c.type + ", not a regular file");
  }
  EXPECT_EQ(testing::ModeOf(target), 0600u);
  EXPECT_EQ(ReadFile(target), "keep\n");
  EXPECT_NE(::access(dir.Join("nowhere").c_str(), F_OK), 0);
  EXPECT_EQ(NamesIn(dir.path()),
            (std::vector<std::string>{"dangling", "dir", "fifo", "link", "target"}))
      << "no temporary file is left";
}

}  // namespace
}  // namespace zelvora::fs
