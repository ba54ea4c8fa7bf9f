/*
 * Runs the file helpers on real trees in temporary directories and checks what is left on disk as
 * well as the result. Most failures are compared by their whole message, which MessageOf takes out
 * of a Status. Where root would be allowed what has to fail, or a limit must not outlast the test,
 * the call runs in a forked child that sends its message back through a pipe, and the parent then
 * looks at the files. Tests that give files away or switch accounts skip themselves without root.
 */
#include "fs/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "support/file_modes.h"
#include "support/planted_tree.h"
#include "support/temp_dir.h"

namespace zelvora::fs {
namespace {

namespace fs = std::filesystem;
using testing::ModeOf;
using testing::PlantedTree;
using testing::ReadFile;
using testing::ScopedUmask;
using testing::TempDir;

// Serves as both the user id and the group id of the unprivileged account.
constexpr uid_t kNobody = 65534;

// Changes the working directory for one test and returns to the old one.
class ScopedCwd {
 public:
  // The old directory is opened before chdir and kept as a descriptor, so the way back does not
  // depend on its path.
  explicit ScopedCwd(const std::string& dir) : old_(::open(".", O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~ScopedCwd() {
    EXPECT_EQ(::fchdir(old_), 0);
    ::close(old_);
  }

 private:
  int old_;
};

// Looks at a link itself and not at its target. On failure the struct stays zeroed, which reads as
// owned by root, but the test has already been marked as failed.
struct stat LstatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Runs fn in a child process, with the ids of the unprivileged account when
// as_nobody is set (so that the operating system refuses what root would be
// allowed); returns fn's text.
std::string RunInChild(const std::function<std::string()>& fn, bool as_nobody) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Equals none of the expected messages, so a child that could not change its ids shows up as a
    // mismatch and not as a pass.
    std::string out = "<failed to drop privileges>";
    // The groups go first and the user id last: once the process is no longer root it may not
    // change its groups. Without as_nobody the condition is met at once and the ids stay as they
    // are.
    if (!as_nobody ||
        (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0)) {
      out = fn();
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reading ends when no write end is open, which is why the parent closed its own above. It comes
  // before waitpid because a child with more text than the pipe can hold would otherwise block in
  // write while the parent waits for it.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

std::string RunAsNobody(const std::function<std::string()>& fn) { return RunInChild(fn, true); }

// Success gives an empty string, so comparing with a message also proves that the call failed.
std::string MessageOf(const Status& st) { return st ? "" : st.error().message(); }

TEST(WriteLinesTest, WritesEachElementWithOneLineFeed) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string want;
  };
  // The line feed is added after each element, whatever the element contains: one holding "x =
  // 1\ny = 2" gets a single one at its end, an empty element becomes a lone line feed, and an
  // empty list leaves zero bytes.
  const Case cases[] = {
      {"two lines replace longer content", {"a", "b"}, "a\nb\n"},
      {"empty list empties the file", {}, ""},
      {"one multi-line element", {"x = 1\ny = 2"}, "x = 1\ny = 2\n"},
      {"empty element", {""}, "\n"},
      {"element beyond the buffer",
       {std::string(10000, 'z'), "t"},
       std::string(10000, 'z') + "\nt\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Longer than what the short cases write, so text left over from the old file would show.
    const std::string path = dir.WriteFile("f", "previous content that is much longer\n");
    ASSERT_TRUE(WriteLines(path, c.lines));
    EXPECT_EQ(ReadFile(path), c.want);
  }
}

TEST(WriteLinesTest, NewFileIs0666BeforeTheMask) {
  TempDir dir;
  ScopedUmask mask(022);
  ASSERT_TRUE(WriteLines(dir.Join("new"), {"a"}));
  // 0666 without the bits of mask 022 is 0644.
  EXPECT_EQ(ModeOf(dir.Join("new")), 0644u);
}

TEST(WriteLinesTest, OpenFailureIsTheSystemError) {
  TempDir dir;
  const std::string path = dir.Join("missing/f");
  // The error names the missing directory and not the file, so the directory is opened before the
  // file in it.
  EXPECT_EQ(MessageOf(WriteLines(path, {"a"})),
            fmt::format("open {}: no such file or directory", dir.Join("missing")));
}

TEST(WriteLinesTest, WriteFailureIsLoggedPerLineAndTheOldFileStays) {
  TempDir dir;
  const std::string path = dir.WriteFile("f", "old\n");
  const std::string big(5000, 'x');  // larger than the buffer, so written at once and failing
  // A file-size limit below the text fails the writes the way a full disk would.
  const std::string got = RunInChild(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // A write past 4096 bytes would raise SIGXFSZ and end the child; with the signal ignored
        // it fails with EFBIG instead, so the 5000 bytes of big cannot be written. The limit is
        // set in the child because it would otherwise stay with the whole test program.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return MessageOf(WriteLines(path, {big, "small"}));
      },
      false);
  EXPECT_EQ(got, fmt::format("write {}: file too large", path));
  EXPECT_EQ(ReadFile(path), "old\n");
  // One entry is the old file alone, so the new text was not left under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no partial file stays";
  const std::string log = ReadFile(logger::Get().log_file_path);
  const std::string line = fmt::format("failed to write line: write {}: file too large", path);
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from just behind the first hit demands a second one: "small" is reported as failed
  // too, although it would fit the limit by itself.
  EXPECT_NE(log.find(line, first + 1), std::string::npos) << "the second line fails as well";
}

TEST(ReadLineNFromFileTest, Cases) {
  struct Case {
    const char* name;
    std::string content;
    // Counts from 0.
    int line;
    std::string want;
    const char* error;  // "" for success; {} stands for the path
  };
  // These two differ by one byte and stand on either side of the limit: kMaxLineLength bytes are
  // still read, one more is an error.
  const std::string max_line(kMaxLineLength, 'x');
  const std::string long_line(kMaxLineLength + 1, 'x');
  const Case cases[] = {
      {"line 0 of an empty file", "", 0, "", ""},
      {"line 1 of an empty file", "", 1, "", "number of lines in file {} is less than 1"},
      {"line 2 of a two-line file", "a\nb\n", 2, "", ""},
      {"line 3 of a two-line file", "a\nb\n", 3, "", "number of lines in file {} is less than 3"},
      {"first line", "first\nsecond\n", 0, "first", ""},
      {"last line without line feed", "a\nb", 1, "b", ""},
      {"carriage return dropped", "id:key\r\nmore\r\n", 0, "id:key", ""},
      {"only one carriage return dropped", "a\r\r\n", 0, "a\r", ""},
      {"empty first line", "\nb\n", 0, "", ""},
      {"line at the limit", max_line + "\nb\n", 0, max_line, ""},
      {"last line at the limit", "a\n" + max_line, 1, max_line, ""},
      {"line over the limit", long_line + "\n", 0, "",
       "Failed to read file {}: bufio.Scanner: token too long"},
      {"line over the limit after the wanted one", "a\n" + long_line + "\n", 0, "",
       "Failed to read file {}: bufio.Scanner: token too long"},
      {"too few lines counts before the read failure", "a\n" + long_line, 5, "",
       "number of lines in file {} is less than 5"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.WriteFile("f", c.content);
    auto got = ReadLineNFromFile(path, c.line);
    // Goes through a string_view because comparing the pointer with "" would compare addresses.
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), fmt::format(fmt::runtime(c.error), path));
    }
  }
}

TEST(ReadLineNFromFileTest, OpenAndReadFailures) {
  TempDir dir;
  const std::string missing = dir.Join("missing");
  auto got = ReadLineNFromFile(missing, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error().message(),
      fmt::format("Failed to open file {}: open {}: no such file or directory", missing, missing));
  // A directory can be opened for reading, so it is refused for its type and not by a failed open.
  got = ReadLineNFromFile(dir.path(), 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), fmt::format("Failed to open file {0}: {0} is a directory, not a "
                                               "regular file",
                                               dir.path()));
}

TEST(ReplaceStringInFileTest, Cases) {
  struct Case {
    const char* name;
    std::string content;
    std::string orig;
    std::string repl;
    std::string want;
  };
  // The search goes on behind the replaced text: in "aaa" the first two letters become "b" and the
  // one left is too short for "aa", giving "ba". Replacing "a" by "aa" therefore ends too, with
  // "aaaa" from "aa". SELINUXTYPE stays as it is because the searched text includes the equals
  // sign.
  const Case cases[] = {
      {"every occurrence", "SELINUX=enforcing\n# SELINUX=enforcing\nSELINUXTYPE=targeted\n",
       "SELINUX=enforcing", "SELINUX=disabled",
       "SELINUX=disabled\n# SELINUX=disabled\nSELINUXTYPE=targeted\n"},
      {"no occurrence leaves the text", "abc\n", "x", "y", "abc\n"},
      {"no overlaps, left to right", "aaa", "aa", "b", "ba"},
      {"replacement not scanned again", "aa", "a", "aa", "aaaa"},
      {"replacement by nothing", "a-b-c", "-", "", "abc"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.WriteFile("f", c.content);
    ASSERT_TRUE(ReplaceStringInFile(path, c.orig, c.repl));
    EXPECT_EQ(ReadFile(path), c.want);
  }
}

TEST(ReplaceStringInFileTest, WritesThroughALinkAndKeepsTheMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a link that root owns is followed";
  TempDir dir;
  const std::string target = dir.WriteFile("config", "SELINUX=enforcing\n");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  fs::create_symlink(target, dir.Join("link"));
  ASSERT_TRUE(ReplaceStringInFile(dir.Join("link"), "enforcing", "disabled"));
  EXPECT_EQ(ReadFile(target), "SELINUX=disabled\n");
  // The link is still a link, so the new text went into its target and did not take the link's
  // place.
  EXPECT_TRUE(fs::is_symlink(dir.Join("link")));
  EXPECT_EQ(ModeOf(target), 0600u);
  // A link of another account is not followed.
  ASSERT_EQ(::lchown(dir.Join("link").c_str(), kNobody, kNobody), 0);
  // The target is still root's; the link's owner alone decides the refusal.
  EXPECT_EQ(MessageOf(ReplaceStringInFile(dir.Join("link"), "disabled", "enforcing")),
            dir.Join("link") + " is a symbolic link, not a regular file");
  EXPECT_EQ(ReadFile(target), "SELINUX=disabled\n");
}

TEST(ReplaceStringInFileTest, MissingFileIsTheSystemErrorAndStaysMissing) {
  TempDir dir;
  const std::string path = dir.Join("missing");
  EXPECT_EQ(MessageOf(ReplaceStringInFile(path, "a", "b")),
            fmt::format("open {}: no such file or directory", path));
  // A replacement in a missing file must not leave an empty one behind.
  EXPECT_FALSE(Exists(path));
}

TEST(CreateIfNotExistsTest, CreatesMissingParentsWithTheMode) {
  TempDir dir;
  ScopedUmask mask(022);
  const std::string path = dir.Join("a/b/c/");
  ASSERT_TRUE(CreateIfNotExists(path, 0775));
  // 0775 without the bits of mask 022 is 0755, and the parents made on the way get the same mode
  // as the last directory.
  EXPECT_EQ(ModeOf(dir.Join("a")), 0755u);
  EXPECT_EQ(ModeOf(dir.Join("a/b/c")), 0755u);
  ASSERT_TRUE(CreateIfNotExists(path, 0700)) << "an existing directory is fine";
  EXPECT_EQ(ModeOf(dir.Join("a/b/c")), 0755u) << "and keeps its mode";
}

TEST(CreateIfNotExistsTest, RegularFileAtThePathIsSuccess) {
  TempDir dir;
  const std::string path = dir.WriteFile("data", "x");
  ASSERT_TRUE(CreateIfNotExists(path, 0755));
  // Linux refuses a regular file's path with a slash at its end with ENOTDIR; the call has to
  // succeed all the same.
  ASSERT_TRUE(CreateIfNotExists(path + "/", 0755));
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(CreateIfNotExistsTest, FileInTheWayOfAParent) {
  TempDir dir;
  const std::string file = dir.WriteFile("file", "x");
  const std::string path = file + "/sub/dir";
  // The message quotes the wanted path as it was given, while the mkdir part names the component
  // that is in the way.
  EXPECT_EQ(
      MessageOf(CreateIfNotExists(path, 0755)),
      fmt::format("failed to create directory \"{}\": mkdir {}: not a directory", path, file));
}

TEST(RemoveTest, RefusesTheRootDirectory) {
  struct Case {
    const char* path;
    const char* cwd;
  };
  // Different spellings that lead to the root directory. The relative ones do so only from the
  // given working directory, so a comparison with the text "/" would miss them.
  const Case cases[] = {
      {"/", "/"}, {"/..", "/"}, {"//", "/"},       {"/tmp/..", "/"},
      {".", "/"}, {"..", "/"},  {"../..", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} from {}", c.path, c.cwd));
    // Lives for one round of the loop, so the old directory is back before the next case.
    ScopedCwd cwd(c.cwd);
    EXPECT_EQ(MessageOf(Remove(c.path)), "failed to remove path: path cannot be root folder '/'");
  }
  EXPECT_TRUE(Exists("/tmp"));
}

TEST(RemoveTest, RemovesFilesAndTreesWithoutFollowingLinks) {
  // Without write permission on tree/sub an ordinary account could not delete the entries in it.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to empty a folder it may not write";
  TempDir dir;
  const std::string outside = dir.WriteFile("outside", "keep");
  fs::create_directories(dir.Join("outside_dir/inner"));
  fs::create_directories(dir.Join("tree/sub/deeper"));
  dir.WriteFile("tree/sub/deeper/f", "x");
  fs::create_symlink(outside, dir.Join("tree/link_file"));
  fs::create_symlink(dir.Join("outside_dir"), dir.Join("tree/sub/link_dir"));
  fs::create_symlink(dir.Join("nowhere"), dir.Join("tree/dangling"));
  ASSERT_EQ(::chmod(dir.Join("tree/sub").c_str(), 0500), 0);  // root removes it all the same

  ASSERT_TRUE(Remove(dir.Join("tree/")));
  // symlink_status does not follow links, so an entry left behind as a dangling link would be
  // noticed; a plain exists would call it absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Join("tree"))));
  EXPECT_EQ(ReadFile(outside), "keep");
  EXPECT_TRUE(fs::is_directory(dir.Join("outside_dir/inner")));

  const std::string file = dir.WriteFile("file", "x");
  ASSERT_TRUE(Remove(file));
  EXPECT_FALSE(Exists(file));
  EXPECT_TRUE(Remove(dir.Join("missing"))) << "nothing to do";
}

TEST(RemoveTest, RelativePathAndLinkToADirectory) {
  TempDir dir;
  fs::create_directories(dir.Join("target/inner"));
  fs::create_directories(dir.Join("rel/x"));
  fs::create_directory_symlink(dir.Join("target"), dir.Join("link"));
  // Declared after dir and so destroyed first: the process leaves the directory before dir's own
  // destructor runs.
  ScopedCwd cwd(dir.path());
  // Leads to rel/x, so x goes and its parent rel stays.
  ASSERT_TRUE(Remove("rel/x/../x/"));
  EXPECT_TRUE(fs::exists(dir.Join("rel")));
  EXPECT_FALSE(fs::exists(dir.Join("rel/x")));
  // The link leads to a directory that is not empty, and the link alone is removed.
  ASSERT_TRUE(Remove("link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Join("link"))));
  EXPECT_TRUE(fs::is_directory(dir.Join("target/inner"))) << "the link's target stays";
}

TEST(RemoveTest, DanglingLinkCountsAsAbsent) {
  TempDir dir;
  fs::create_symlink(dir.Join("nowhere"), dir.Join("dangling"));
  // Reports success without touching the link. A caller that needs the link itself gone has to use
  // RemoveEntry.
  EXPECT_TRUE(Remove(dir.Join("dangling")));
  EXPECT_TRUE(fs::is_symlink(dir.Join("dangling")));
}

// RemoveEntry judges by the entry itself: a link goes whether or not it leads
// anywhere, and what it leads to stays.
TEST(RemoveEntryTest, RemovesTheEntryAndNeverWhatALinkLeadsTo) {
  TempDir dir;
  const std::string target = dir.WriteFile("target", "keep");
  fs::create_directories(dir.Join("target_dir/inner"));
  struct Case {
    const char* name;
    // A std::function and not a function pointer, because several of the lambdas capture dir and
    // target.
    std::function<void(const std::string&)> plant;
  };
  const Case cases[] = {
      {"dangling link", [&](const std::string& p) { fs::create_symlink(dir.Join("nowhere"), p); }},
      {"link to a file", [&](const std::string& p) { fs::create_symlink(target, p); }},
      {"link to a directory",
       [&](const std::string& p) { fs::create_directory_symlink(dir.Join("target_dir"), p); }},
      {"file", [&](const std::string&) { dir.WriteFile("entry", "x"); }},
      {"tree",
       [&](const std::string& p) {
         fs::create_directories(p + "/sub");
         fs::create_symlink(dir.Join("nowhere"), p + "/sub/dangling");
       }},
      {"nothing", [](const std::string&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path serves every case, so each one starts clean only because the one before
    // removed its entry.
    const std::string path = dir.Join("entry");
    c.plant(path);
    EXPECT_TRUE(RemoveEntry(path));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(ReadFile(target), "keep");
    EXPECT_TRUE(fs::is_directory(dir.Join("target_dir/inner")));
  }
  // The refusal of the root directory holds here as it does for Remove.
  EXPECT_EQ(MessageOf(RemoveEntry("/")), "failed to remove path: path cannot be root folder '/'");
}

TEST(RemoveTest, RefusedRemovalIsTheSystemError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to the unprivileged account";
  TempDir dir;
  // Lets the unprivileged account search the temporary directory, so that the refusal comes from d
  // and not from the way to it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  fs::create_directories(dir.Join("d"));
  dir.WriteFile("d/f", "x");
  const std::string path = dir.Join("d");
  const std::string got = RunAsNobody([&] { return MessageOf(Remove(path)); });
  // Deleting f needs write permission on d, which is root's. The error names the entry that could
  // not be removed and not the path passed in.
  EXPECT_EQ(got, fmt::format("unlinkat {}/f: permission denied", path));
  EXPECT_TRUE(fs::exists(dir.Join("d/f")));
}

TEST(ChownRecursivelyTest, ReownsTheTreeAndLinksButNotTheirTargets) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  TempDir dir;
  const std::string outside_file = dir.WriteFile("outside_file", "x");
  fs::create_directories(dir.Join("outside_dir/inner"));
  fs::create_directories(dir.Join("tree/sub/deeper"));
  dir.WriteFile("tree/a", "a");
  dir.WriteFile("tree/sub/deeper/f", "f");
  fs::create_symlink(outside_file, dir.Join("tree/link_file"));
  fs::create_directory_symlink(dir.Join("outside_dir"), dir.Join("tree/sub/link_dir"));
  fs::create_symlink(dir.Join("nowhere"), dir.Join("tree/dangling"));

  // The two ids differ, so a user and group passed in the wrong order would show.
  ASSERT_TRUE(ChownRecursively(dir.Join("tree"), 1234, 5678));
  for (const char* rel : {"tree", "tree/a", "tree/sub", "tree/sub/deeper", "tree/sub/deeper/f",
                          "tree/link_file", "tree/sub/link_dir", "tree/dangling"}) {
    SCOPED_TRACE(rel);
    const struct stat st = LstatOf(dir.Join(rel));
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  for (const char* rel : {"outside_file", "outside_dir", "outside_dir/inner"}) {
    SCOPED_TRACE(rel);
    // Still root's, although links inside the tree lead to the file and the directory.
    EXPECT_EQ(LstatOf(dir.Join(rel)).st_uid, 0u);
  }
}

TEST(ChownRecursivelyTest, WalksInNameOrderAndStopsAtTheFirstFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to the unprivileged account";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string tree = dir.Join("tree");
  fs::create_directories(tree);
  // Created in reverse so that the directory's own order is not the name order.
  for (const char* name : {"c", "b", "a"}) dir.WriteFile(std::string("tree/") + name, name);
  // The unprivileged account may move its own entries into its own group, but
  // not touch b, which stays root's.
  for (const char* rel : {"tree", "tree/a", "tree/c"}) {
    // The group stays 0 at first, so a group of kNobody later shows which entries the walk has
    // changed.
    ASSERT_EQ(::chown(dir.Join(rel).c_str(), kNobody, 0), 0);
  }
  const std::string got =
      RunAsNobody([&] { return MessageOf(ChownRecursively(tree, kNobody, kNobody)); });
  EXPECT_EQ(got, fmt::format("lchown {}/b: operation not permitted", tree));
  // The directory itself is changed before its entries, then a; b fails and c is not reached.
  EXPECT_EQ(LstatOf(tree).st_gid, kNobody);
  EXPECT_EQ(LstatOf(tree + "/a").st_gid, kNobody);
  EXPECT_EQ(LstatOf(tree + "/c").st_gid, 0u) << "the walk stopped before c";
}

// A tree root unpacked, and the same tree again once it is the account's,
// pass; a file or link with a second name may be root's, linked in from
// outside where the kernel does not protect hard links: the walk stops there
// and it keeps its owner.
TEST(ChownRecursivelyTest, RefusesEntriesWithASecondName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  struct Case {
    const char* name;
    // Links what root owns outside into the panel's directory as z; returns what it linked.
    std::function<std::string(const PlantedTree&, const TempDir&)> plant;
  };
  const Case cases[] = {
      {"root's file",
       [](const PlantedTree& t, const TempDir&) {
         // The file now has two names, z and its own outside the panel's directory, and a link
         // count of 2.
         EXPECT_EQ(::link(t.canary().c_str(), t.Panel("z").c_str()), 0);
         return t.canary();
       }},
      {"root's symbolic link",
       [](const PlantedTree& t, const TempDir& other) {
         const std::string link = other.Join("root-link");
         EXPECT_EQ(::symlink(t.canary().c_str(), link.c_str()), 0);
         // With flags 0 linkat gives a second name to the symbolic link itself and not to the file
         // it leads to.
         EXPECT_EQ(::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, t.Panel("z").c_str(), 0), 0);
         return link;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantedTree tree;
    TempDir other;
    // On many file systems a directory's own link count is above 1, through its "." and the ".."
    // of its subdirectories. The two calls below succeed with sub in the tree, so that count must
    // not get a directory refused.
    fs::create_directories(tree.Panel("sub"));
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(tree.Panel("sub/f")) << "f";
    ASSERT_TRUE(ChownRecursively(tree.Panel(), testing::kAccountUid, testing::kAccountGid));
    ASSERT_TRUE(ChownRecursively(tree.Panel(), testing::kAccountUid, testing::kAccountGid));
    EXPECT_EQ(LstatOf(tree.Panel("sub/f")).st_uid, testing::kAccountUid);

    const std::string linked = c.plant(tree, other);
    EXPECT_EQ(MessageOf(ChownRecursively(tree.Panel(), testing::kAccountUid, testing::kAccountGid)),
              tree.Panel("z") + " has 2 hard links, not 1");
    // linked is the name outside the tree. It shares its inode with z, so a change of owner made
    // through z would be seen here.
    EXPECT_EQ(LstatOf(linked).st_uid, 0u);
    EXPECT_EQ(LstatOf(linked).st_gid, 0u);
    tree.ExpectOutsideUnchanged();
  }
}

TEST(ChownRecursivelyTest, MissingRootIsTheSystemError) {
  TempDir dir;
  const std::string path = dir.Join("missing");
  // The entry is looked at with lstat before its owner is changed, so that is the call the error
  // names.
  EXPECT_EQ(MessageOf(ChownRecursively(path, 0, 0)),
            fmt::format("lstat {}: no such file or directory", path));
}

TEST(CleanPathTest, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The expected results follow from the text alone: a ".." takes the name before it away, is
  // dropped directly under "/", and stays when a relative path has no name left for it. So
  // "a/../.." becomes ".." and "/../a" becomes "/a". An empty path becomes ".", and a slash at the
  // end goes unless it is the whole path.
  constexpr Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"/a//b/./c/", "/a/b/c"},
      {"a/b/../../c", "c"},
      {".", "."},
      {"a/./", "a"},
      {"/a/b/../..", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

TEST(ReadWholeFile, ReadsProcFilesAndReportsTheOpenError) {
  // Files in /proc report a size of 0, so the text comes out only if the file is read to its end
  // and the reported size is not relied on.
  const Result<std::string> status = ReadWholeFile("/proc/self/status");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_THAT(*status, ::testing::HasSubstr("Name:"));
  const Result<std::string> missing = ReadWholeFile("/nonexistent/cpuinfo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open /nonexistent/cpuinfo: no such file or directory");
}

}  // namespace
}  // namespace zelvora::fs
