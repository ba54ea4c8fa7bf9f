/*
 * Extracts gzip-compressed tar archives into temporary directories and checks the modes, owners,
 * contents and names that result, along with the mapping from entry names to target paths. Most
 * tests build an archive in memory and pass it to Extract, which hands it to the code under test
 * through a file descriptor; two tests take their archive from the tar program instead. Tests that
 * check exact permission bits set the file creation mask first, since the caller's mask would
 * otherwise change the outcome. The stop request is state shared by the whole process, so the test
 * that raises it must also clear it.
 */
#include "release/untar.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/stop.h"
#include "fs/files.h"
#include "release/untar_internal.h"
#include "support/archive_builder.h"
#include "support/file_modes.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace zelvora::release {
namespace {

using testing::ArchiveEntry;
using testing::BuildArchive;
using zelvora::testing::ModeOf;
using zelvora::testing::ReadFile;
using zelvora::testing::ScopedUmask;
using zelvora::testing::TempDir;
using Type = ArchiveEntry::Type;

// Extracts archive bytes into dst from a file descriptor, which must stay open.
Status Extract(const std::string& dst, const std::string& bytes) {
  // The archive lies in a directory of its own, so it never shows up when a test lists the names
  // in dst.
  TempDir holder;
  const std::string path = holder.WriteFile("archive.tar.gz", bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  Status result = internal::UntarGzStream(dst, fd);
  // F_GETFD returns the descriptor's flags, here just the close-on-exec flag set by open; on a
  // closed descriptor it returns -1 and the comparison fails.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "UntarGz closed the caller's descriptor";
  ::close(fd);
  return result;
}

TEST(UntarGzTest, CreatesFilesWithTheirPermissionBitsAndDirectories0755) {
  // With a mask of 0 the modes on disk are exactly those the extraction asked for.
  ScopedUmask mask(0);
  TempDir dst;
  // Directories get 0755 whatever the archive says, here 0700 and 0711. Files keep only their
  // lower nine bits: 04755 becomes 0755 and 01777 becomes 0777. No entry exists for usr or
  // usr/local, which must be made on the way.
  const std::string archive = BuildArchive({
      {Type::kDirectory, "usr/local/x/", 0700},
      {Type::kFile, "usr/local/x/f", 0750, "file data"},
      {Type::kFile, "usr/local/x/setuid", 04755, "s"},
      {Type::kFile, "usr/local/x/sticky", 01777, "t"},
      {Type::kDirectory, "usr/local/x/sub/", 0711},
      {Type::kFile, "usr/local/x/sub/g", 0600, "g"},
  });
  ASSERT_TRUE(Extract(dst.path(), archive));
  EXPECT_EQ(ModeOf(dst.Join("usr")), 0755u);
  EXPECT_EQ(ModeOf(dst.Join("usr/local/x")), 0755u);
  EXPECT_EQ(ModeOf(dst.Join("usr/local/x/sub")), 0755u);
  EXPECT_EQ(ModeOf(dst.Join("usr/local/x/f")), 0750u);
  EXPECT_EQ(ModeOf(dst.Join("usr/local/x/setuid")), 0755u);
  EXPECT_EQ(ModeOf(dst.Join("usr/local/x/sticky")), 0777u);
  EXPECT_EQ(ReadFile(dst.Join("usr/local/x/f")), "file data");
  EXPECT_EQ(ReadFile(dst.Join("usr/local/x/sub/g")), "g");
}

TEST(UntarGzTest, FileCreationMaskApplies) {
  // The mask 027 takes away group write and all access for others: the file's 0777 becomes 0750,
  // and so does the 0755 used for directories.
  ScopedUmask mask(027);
  TempDir dst;
  ASSERT_TRUE(Extract(
      dst.path(), BuildArchive({{Type::kDirectory, "d/", 0777}, {Type::kFile, "d/f", 0777, "x"}})));
  EXPECT_EQ(ModeOf(dst.Join("d")), 0750u);
  EXPECT_EQ(ModeOf(dst.Join("d/f")), 0750u);
}

TEST(UntarGzTest, ExistingEntriesKeepTheirModes) {
  ScopedUmask mask(0);
  TempDir dst;
  ASSERT_EQ(::mkdir(dst.Join("keep").c_str(), 0700), 0);
  // The old content is far longer than the new three bytes, so any tail left over from it would
  // show in the final comparison.
  const std::string file = dst.WriteFile("keep/f", std::string(10000, 'o'));
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(Extract(dst.path(), BuildArchive({{Type::kDirectory, "keep/", 0755},
                                                {Type::kFile, "keep/f", 0755, "new"}})));
  EXPECT_EQ(ModeOf(dst.Join("keep")), 0700u);
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ReadFile(file), "new");
}

// A file written over an existing one keeps that file's mode but belongs to
// the writer, whoever owned the old one: a file another account planted at an
// entry's name must not leave it owning what root wrote, nor pass set-id bits
// or a write bit for group or others to root's file. The archive's owner
// fields are never applied.
TEST(UntarGzTest, ReplacedFilesBelongToTheWriter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the old files away";
  ScopedUmask mask(0);
  struct Case {
    const char* name;
    uid_t old_owner;
    mode_t old_mode;
    mode_t want_mode;
  };
  // The mode comes from the old file, not from the entry's 0755. When another account owned it,
  // set-id bits and write bits for group and others are dropped: 06755 becomes 0755, 0666 becomes
  // 0644 and 0775 becomes 0755, while 0640 has nothing to lose.
  constexpr Case kCases[] = {
      {"the account's file", 65534, 0640, 0640},
      {"the account's set-id program", 65534, 06755, 0755},
      {"the account's file writable by all", 65534, 0666, 0644},
      {"the account's program writable by its group", 65534, 0775, 0755},
      {"root's own file", 0, 0600, 0600},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dst;
    const std::string old = dst.WriteFile("f", "old");
    // The owner is changed before the mode because chown may clear set-id bits, which would spoil
    // the 06755 case.
    ASSERT_EQ(::chown(old.c_str(), c.old_owner, c.old_owner), 0);
    ASSERT_EQ(::chmod(old.c_str(), c.old_mode), 0);
    ArchiveEntry entry(Type::kFile, "f", 0755, "new");
    entry.uid = entry.gid = 1234;  // recorded in the archive, never applied
    ASSERT_TRUE(Extract(dst.path(), BuildArchive({entry, {Type::kFile, "new", 0644, "n"}})));
    // The entry "new" had no file before it, so it shows that the archive's 1234 is ignored for
    // fresh files as well as replaced ones.
    for (const char* name : {"f", "new"}) {
      struct stat st {};
      ASSERT_EQ(::lstat(dst.Join(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << name;
      EXPECT_EQ(st.st_gid, 0u) << name;
    }
    EXPECT_EQ(ModeOf(dst.Join("f")), c.want_mode);
    EXPECT_EQ(ReadFile(dst.Join("f")), "new");
  }
}

TEST(UntarGzTest, LinksAndSpecialEntriesAreSkipped) {
  TempDir dst;
  // The last entry shows that extraction goes on past the skipped ones. The hard link names a file
  // that was already extracted and is skipped all the same.
  ASSERT_TRUE(Extract(dst.path(), BuildArchive({
                                      {Type::kFile, "f", 0644, "data"},
                                      {Type::kSymlink, "symlink", 0777, "", "/etc/passwd"},
                                      {Type::kHardlink, "hardlink", 0644, "", "f"},
                                      {Type::kFifo, "fifo", 0644},
                                      {Type::kFile, "after", 0644, "after"},
                                  })));
  EXPECT_EQ(testing::NamesIn(dst.path()), (std::vector<std::string>{"after", "f"}));
}

TEST(UntarGzTest, EntriesLeavingTheTargetAreRefused) {
  const char* names[] = {"../escaped", "a/../../escaped", "./../escaped", "..",
                         "sub/../../escaped"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    TempDir root;
    // The target sits one level below root, so a file that got out by one step would land in root,
    // where the test can look for it.
    const std::string dst = root.Join("target");
    ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
    // Entries are handled in order and the first bad name ends the run: what came before it stays
    // on disk and what follows is not written.
    auto result = Extract(dst, BuildArchive({{Type::kFile, "before", 0644, "b"},
                                             {Type::kFile, name, 0644, "evil"},
                                             {Type::kFile, "later", 0644, "l"}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              fmt::format("archive entry \"{}\" would be extracted outside \"{}\"", name, dst));
    EXPECT_TRUE(fs::Exists(dst + "/before"));
    EXPECT_FALSE(fs::Exists(dst + "/later"));
    EXPECT_FALSE(fs::Exists(root.Join("escaped")));
  }
}

TEST(UntarGzTest, AbsoluteNamesLandBelowTheTarget) {
  TempDir dst;
  // The leading slash does not restart the path at the file system's root: "/abs/f" becomes abs/f
  // below dst.
  ASSERT_TRUE(Extract(dst.path(), BuildArchive({{Type::kDirectory, "/abs/", 0755},
                                                {Type::kFile, "/abs/f", 0644, "inside"}})));
  EXPECT_EQ(ReadFile(dst.Join("abs/f")), "inside");
}

TEST(UntarGzTest, NotGzipData) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // Passing false to BuildArchive leaves out the compression, so the first case has a full-length
  // but wrong header. No bytes at all give a plain EOF, whereas two bytes of a ten-byte gzip
  // header give an unexpected one.
  const Case cases[] = {
      {"plain tar", BuildArchive({{Type::kFile, "f", 0644, "x"}}, false),
       "failed to create new gzip reader: gzip: invalid header"},
      {"empty", "", "failed to create new gzip reader: EOF"},
      {"short", "\x1f\x8b", "failed to create new gzip reader: unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dst;
    auto result = Extract(dst.path(), c.bytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_FALSE(fs::Exists(dst.Join("f")));
  }
}

TEST(UntarGzTest, TruncatedGzipFails) {
  std::string data(300000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  const std::string archive =
      BuildArchive({{Type::kFile, "big", 0644, data}, {Type::kFile, "next", 0644, "n"}});
  // The cuts fall in the middle, near the end and shortly after the start. A gzip trailer takes 8
  // bytes, so dropping 10 loses all of it and two bytes more; this must fail even though nearly
  // all the data arrived. Where the reader notices the loss varies, hence the three accepted
  // prefixes.
  for (const std::size_t cut : {archive.size() / 2, archive.size() - 10, std::size_t{20}}) {
    SCOPED_TRACE(cut);
    TempDir dst;
    auto result = Extract(dst.path(), archive.substr(0, cut));
    ASSERT_FALSE(result);
    const std::string& message = result.error().message();
    EXPECT_TRUE(
        message.starts_with(fmt::format("failed to copy data to file \"{}\": ", dst.Join("big"))) ||
        message.starts_with("failed to switch to handle entry in tar archive: ") ||
        message.starts_with("failed to create new gzip reader: "))
        << message;
  }
}

// Archives need not list a file's directories: the missing ones are made
// 0755, as tar makes them; a file in the way of one is an error.
TEST(UntarGzTest, FileWithoutItsDirectoriesGetsThem) {
  ScopedUmask mask(0);
  TempDir dst;
  ASSERT_TRUE(Extract(dst.path(), BuildArchive({{Type::kFile, "a/b/f", 0640, "x"}})));
  EXPECT_EQ(ModeOf(dst.Join("a")), 0755u);
  EXPECT_EQ(ModeOf(dst.Join("a/b")), 0755u);
  EXPECT_EQ(ModeOf(dst.Join("a/b/f")), 0640u);
  EXPECT_EQ(ReadFile(dst.Join("a/b/f")), "x");

  // Uses the same dst on purpose: a/b/f is a regular file from the first archive, so it cannot
  // serve as the parent of g.
  auto blocked = Extract(dst.path(), BuildArchive({{Type::kFile, "a/b/f/g", 0644, "y"}}));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(),
            fmt::format("failed to proccess file: mkdir {}: not a directory", dst.Join("a/b/f")));
}

TEST(UntarGzTest, DirectoryThatCannotBeCreated) {
  TempDir dst;
  // The first entry puts a file where the second needs a directory. The message names both the
  // directory wanted, blocker/sub, and the path that mkdir failed on, blocker.
  auto result = Extract(dst.path(), BuildArchive({{Type::kFile, "blocker", 0644, "x"},
                                                  {Type::kDirectory, "blocker/sub/", 0755}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            fmt::format("failed to create target directory \"{}\": mkdir {}: not a directory",
                        dst.Join("blocker/sub"), dst.Join("blocker")));
}

TEST(UntarGzTest, ArchiveMadeByTheTarProgram) {
  TempDir src, work, dst;
  ASSERT_EQ(::mkdir(src.Join("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(src.Join("a/b").c_str(), 0755), 0);
  src.WriteFile("a/b/deep.txt", "deep");
  src.WriteFile("top.txt", "top");
  ASSERT_EQ(::symlink("top.txt", src.Join("link").c_str()), 0);
  const std::string archive = work.Join("t.tar.gz");
  // Archiving "." gives names that begin with "./", and an entry for "./" itself, which must
  // resolve to dst rather than be refused.
  ASSERT_TRUE(testing::RunProgram({"tar", "-czf", archive, "-C", src.path(), "."}));
  ASSERT_TRUE(Extract(dst.path(), ReadFile(archive)));
  EXPECT_EQ(ReadFile(dst.Join("a/b/deep.txt")), "deep");
  EXPECT_EQ(ReadFile(dst.Join("top.txt")), "top");
  EXPECT_FALSE(fs::Exists(dst.Join("link")));
}

TEST(UntarGzTest, SparseMemberOfFourGibibytesStaysSparse) {
  TempDir src, work, dst;
  const std::string file = src.Join("disk.img");
  // The cast comes before the shift because 4 << 30 does not fit a 32-bit int. The size,
  // 4294967296, is one more than 32 unsigned bits can hold.
  constexpr off_t kSize = off_t{4} << 30;
  {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Only the first five and last three bytes are written; everything between them is a hole that
    // reads as zeros.
    ASSERT_EQ(::pwrite(fd, "start", 5, 0), 5);
    ASSERT_EQ(::pwrite(fd, "end", 3, kSize - 3), 3);
    ::close(fd);
  }
  const std::string archive = work.Join("sparse.tar.gz");
  ASSERT_TRUE(
      testing::RunProgram({"tar", "--sparse", "-czf", archive, "-C", src.path(), "disk.img"}));
  ASSERT_TRUE(Extract(dst.path(), ReadFile(archive)));
  struct stat st {};
  ASSERT_EQ(::stat(dst.Join("disk.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSize);
  // st_blocks counts units of 512 bytes. The limit is 64 MiB, so writing the hole out as real
  // zeros would exceed it by far.
  EXPECT_LT(st.st_blocks * 512, off_t{64} << 20);
  const int fd = ::open(dst.Join("disk.img").c_str(), O_RDONLY);
  char head[5], tail[3];
  EXPECT_EQ(::pread(fd, head, 5, 0), 5);
  EXPECT_EQ(::pread(fd, tail, 3, kSize - 3), 3);
  ::close(fd);
  EXPECT_EQ(std::string(head, 5), "start");
  EXPECT_EQ(std::string(tail, 3), "end");
}

// An extraction killed while it wrote a file leaves that file's hidden new
// file beside the name; the next extraction of the archive removes it, and
// only what has exactly that form for a file the archive writes there.
TEST(UntarGzTest, KilledExtractionsHiddenFilesGoWithTheNextOne) {
  TempDir dst;
  ASSERT_EQ(::mkdir(dst.Join("d").c_str(), 0755), 0);
  // The form is a dot, the file's name, a dot, twelve letters or digits, and ".part". The
  // archive's 230-letter name is cut to 200 here, which makes a hidden name of 1 + 200 + 1 + 12 +
  // 5 = 219 bytes.
  const std::vector<std::string> removed = {
      ".top.AbCdEfGhIj12.part", "d/.f.zZ09zZ09zZ09.part", "d/.f.QwErTyUiOp12.part",
      "d/." + std::string(200, 'n') + ".AbCdEfGhIj12.part",  // a long name as it is kept
  };
  const std::vector<std::string> kept = {
      ".f.AbCdEfGhIj12.part",       // beside no file of the archive's of that name
      "d/.g.AbCdEfGhIj12.part",     // of a name the archive does not hold
      "d/.f.AbCdEfGhIj1.part",      // one character short
      "d/.f.AbCdEfGhIj1-.part",     // not of the random alphabet
      "d/.f.AbCdEfGhIj12.part.x",   // not ending so
      "d/f.AbCdEfGhIj12.part",      // not hidden
      "d/..f.AbCdEfGhIj12.part.1",  // another form
  };
  for (const std::string& name : removed) dst.WriteFile(name, "half");
  for (const std::string& name : kept) dst.WriteFile(name, "other");
  // This link and the directory after it have the exact form for d/h, which the archive does
  // write, so only their file type keeps them from being removed.
  ASSERT_EQ(::symlink(dst.Join("top").c_str(), dst.Join("d/.h.LinkLinkLink.part").c_str()), 0);
  ASSERT_EQ(::mkdir(dst.Join("d/.h.DirDirDirDir.part").c_str(), 0755), 0);
  ASSERT_TRUE(Extract(dst.path(), BuildArchive({
                                      {Type::kFile, "top", 0644, "t"},
                                      {Type::kFile, "d/f", 0644, "f"},
                                      {Type::kFile, "d/h", 0644, "h"},
                                      {Type::kFile, "d/" + std::string(230, 'n'), 0644, "n"},
                                      {Type::kFile, "d/f", 0644, "f again"},
                                  })));
  for (const std::string& name : removed) EXPECT_FALSE(fs::Exists(dst.Join(name))) << name;
  for (const std::string& name : kept) EXPECT_EQ(ReadFile(dst.Join(name)), "other") << name;
  struct stat st {};
  ASSERT_EQ(::lstat(dst.Join("d/.h.LinkLinkLink.part").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a link of that form stays";
  ASSERT_EQ(::lstat(dst.Join("d/.h.DirDirDirDir.part").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << "a directory others may enter stays";
  std::vector<std::string> in_d = testing::NamesIn(dst.Join("d"));
  // Six of the seven kept names lie in d, the other being at the top. With the link and the
  // directory, and the extracted f, h and long name, that makes 6 + 2 + 3 = 11.
  EXPECT_EQ(in_d.size(), kept.size() - 1 + 2 + 3) << ::testing::PrintToString(in_d);
  EXPECT_EQ(ReadFile(dst.Join("d/f")), "f again");
}

// A request to stop (Ctrl-C) ends the extraction between two entries: what it
// wrote stays, nothing after it is written.
TEST(UntarGzTest, StopRequestEndsTheExtractionBetweenTwoEntries) {
  std::vector<ArchiveEntry> entries;
  // So many entries give the other thread time to see d/f0 and ask for the stop well before d/last
  // is reached.
  for (int f = 0; f < 50000; ++f) entries.push_back({Type::kFile, fmt::format("d/f{}", f), 0644});
  entries.push_back({Type::kFile, "d/last", 0644, "last"});
  const std::string archive = BuildArchive(entries);
  TempDir dst;
  // Ends the thread's wait if Extract returns without ever creating d/f0; otherwise join would
  // block forever.
  std::atomic<bool> done{false};
  std::thread stop([&] {
    while (!done && !fs::Exists(dst.Join("d/f0"))) std::this_thread::yield();
    RequestStop(SIGINT);
  });
  auto result = Extract(dst.path(), archive);
  done = true;
  stop.join();
  // Cleared only after the join, since the thread may raise the request until then, and before the
  // first ASSERT, which returns on failure and would leave the request set for later tests.
  ClearStopRequest();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(ErrorKind::kInterrupted));
  EXPECT_EQ(result.error().message(),
            fmt::format("extraction into \"{}\" stopped: context canceled", dst.path()));
  EXPECT_TRUE(fs::Exists(dst.Join("d/f0")));
  EXPECT_FALSE(fs::Exists(dst.Join("d/last")));
  for (const std::string& name : testing::NamesIn(dst.Join("d"))) {
    EXPECT_FALSE(name.starts_with(".")) << "no half-written file: " << name;
  }
}

TEST(UntarGzTest, HundredThousandEntries) {
  std::vector<ArchiveEntry> entries;
  // Each of the 100 directories adds one entry for itself and 999 files, 100000 in all; d99/last
  // is one more.
  for (int d = 0; d < 100; ++d) {
    entries.push_back({Type::kDirectory, fmt::format("d{}/", d), 0755});
    for (int f = 0; f < 999; ++f)
      entries.push_back({Type::kFile, fmt::format("d{}/f{}", d, f), 0644});
  }
  entries.push_back({Type::kFile, "d99/last", 0644, "last"});
  ASSERT_EQ(entries.size(), 100001u);
  TempDir dst;
  ASSERT_TRUE(Extract(dst.path(), BuildArchive(entries)));
  EXPECT_EQ(ReadFile(dst.Join("d99/last")), "last");
  EXPECT_TRUE(fs::Exists(dst.Join("d0/f998")));
}

TEST(ExtractionTargetTest, JoinsCleansAndContains) {
  struct Case {
    const char* dst;
    const char* name;
    const char* target;  // nullptr: refused
  };
  // The cleaned path is judged, not the presence of "..": "/d" with "../d/x" is back inside, while
  // "../dx" gives "/dx", which shares the text "/d" but is not below it. Nothing lies above "/",
  // so extra ".." steps vanish there, whereas four of them from /usr/local/zelvora/tmp/ reach
  // /etc/x and are refused. An empty name or "." means the target itself.
  const Case cases[] = {
      {"/", "usr/local/x/f", "/usr/local/x/f"},
      {"/", "../../../../etc/x", "/etc/x"},
      {"/", "/etc/x", "/etc/x"},
      {"/", "./", "/"},
      {"/usr/local/zelvora/tmp/", "../../../../etc/x", nullptr},
      {"/usr/local/zelvora/tmp/", "update/update", "/usr/local/zelvora/tmp/update/update"},
      {"/usr/local/zelvora/core/", "/zelvorac-nvirt", "/usr/local/zelvora/core/zelvorac-nvirt"},
      {"/d", "a//b/./c/", "/d/a/b/c"},
      {"/d", "a/../b", "/d/b"},
      {"/d", "../d/x", "/d/x"},
      {"/d", "../dx", nullptr},
      {"/d", "..", nullptr},
      {"/d", ".", "/d"},
      {"/d/", "", "/d"},
      {"rel", "a", "rel/a"},
      {"rel", "../a", nullptr},
      {".", "a/b", "a/b"},
      {".", "../a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} + {}", c.dst, c.name));
    const auto target = ExtractionTarget(c.dst, c.name);
    if (c.target == nullptr) {
      // The streamed part is evaluated only when the check fails, that is, when target does hold a
      // value to print.
      EXPECT_FALSE(target.has_value()) << *target;
    } else {
      // Using value_or turns an unexpected refusal into a readable mismatch instead of reading an
      // empty optional.
      EXPECT_EQ(target.value_or("<refused>"), c.target);
    }
  }
}

}  // namespace
}  // namespace zelvora::release
