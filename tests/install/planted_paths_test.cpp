// What root does when the panel's account has planted links, hard links or
// pipes in its own tree before an installation runs again: downloads,
// extraction, the authentication data, the programs root runs or changes the
// mode of, and the file helpers the steps use.
// Each planted entry is refused or replaced, and nothing outside the account's
// tree changes.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/unique_fd.h"
#include "fs/files.h"
#include "fs/pending_file.h"
#include "install/auth_data.h"
#include "install/panel_software.h"
#include "net/download.h"
#include "release/untar_internal.h"
#include "release/verified_archive.h"
#include "support/archive_builder.h"
#include "support/file_modes.h"
#include "support/http_server.h"
#include "support/manifest_listing.h"
#include "support/planted_tree.h"
#include "support/recording_runner.h"

namespace zelvora::install {
namespace {

using testing::ArchiveEntry;
using testing::PlantedTree;
using testing::ReadFile;
using Type = ArchiveEntry::Type;

// The HTTP server sends these bytes and the manifest lists them, so the verified fetch finds what
// it expects. The download cases compare bytes and never unpack them, so plain text will do.
constexpr std::string_view kBody = "the downloaded archive";
// Below the panel's directory, /usr/local/zelvora on a host.
constexpr std::string_view kUpdate = "tmp/update/update";
// plant_file compares its path with this one to decide what to write: the key line goes here, and
// a shell script goes everywhere else.
constexpr std::string_view kAuth = "data/zelvora.conf";
constexpr std::string_view kNodeControl = "core/zelvorac-nvirt";
// 50 characters, a colon, 50 more and a newline, 102 bytes in all. The data has to get past
// reading, because the case that plants it expects the later refusal about restricting access, not
// the one about reading.
const std::string kValidAuthLine = std::string(50, 'i') + ":" + std::string(50, 'k') + "\n";
// The entry names are the names the cases plant at. The directory comes first, so a link at core
// is met before any file is written, while f and hard come after the program in core/.
const std::string kArchive = testing::BuildArchive({
    {Type::kDirectory, "core/", 0755},
    {Type::kFile, "core/zelvora-node", 0755, "node program"},
    {Type::kFile, "f", 0644, "archive file"},
    {Type::kFile, "hard", 0644, "archive file"},
});

// As the account: everything in one go, false at the first failure.
bool Symlink(const std::string& target, const std::string& at) {
  // symlink() stores the target as text without looking it up, so the same helper also makes
  // dangling links.
  return ::symlink(target.c_str(), at.c_str()) == 0;
}
// Makes one level only: the parent must exist, and an entry already at the name counts as a
// failure.
bool Mkdir(const std::string& dir) { return ::mkdir(dir.c_str(), 0755) == 0; }

// What an act may use. It holds references only: the tree belongs to one case, and the other three
// are shared by the whole loop, so a World must not outlive the loop body that builds it.
struct World {
  const PlantedTree& tree;
  const std::string& url;             // serves kBody
  const std::string& archive;         // kArchive, in a root-owned place
  const release::Manifest& manifest;  // lists kBody at /a.tar.gz
};

Status Download(const World& w, const std::string& rel) {
  return net::DownloadFile(w.tree.Panel(rel), w.url, 1 << 20, testing::QuietDownloadOptions());
}

// The archive's bytes extracted as UntarGz extracts a verified archive.
Status ExtractFd(const std::string& archive, const std::string& dst) {
  const UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  // errno goes straight into the error, before another call can overwrite it.
  if (!fd) return ErrnoFail(errno, "open", archive);
  return release::internal::UntarGzStream(dst, fd.get());
}

// rel is the destination below the panel's directory. With "" the entry core/ lands at core, and
// with "core/" it lands at core/core, so the two link cases expect different paths in their
// messages.
Status Extract(const World& w, const std::string& rel) {
  return ExtractFd(w.archive, w.tree.Panel(rel));
}

// The authentication data step on the tree's host, whose panel's account is the tree's.
Status PrepareTreeAuthData(const PlantedTree& t) {
  std::filesystem::create_directories(t.root() + "/etc");
  // The step learns the account's uid and gid from this line of the tree's own passwd file. The
  // stream is a temporary, so the file is flushed and closed at the end of the statement, before
  // PrepareAuthData runs.
  std::ofstream(t.root() + "/etc/passwd")
      << fmt::format("zelvora:x:{}:{}::/usr/local/zelvora:/sbin/nologin\n", testing::kAccountUid,
                     testing::kAccountGid);
  testing::RecordingRunner runner;
  const NodeState state{.runner = runner, .root = t.root()};
  // On success the result carries a value that no case needs, so only the error is passed on, as a
  // Status.
  auto got = PrepareAuthData(state);
  if (!got) return Fail(got.error());
  return {};
}

Status AuthData(const World& w) { return PrepareTreeAuthData(w.tree); }

bool IsRegularFileWith(const std::string& path, std::string_view content) {
  // lstat() looks at the entry itself, so a link to a file with the right content does not pass.
  // The type is tested before ReadFile, because opening a pipe left at the name would wait for a
  // writer.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ReadFile(path) == content;
}

// Each case plants an entry with the account's rights, runs one operation as root, and then
// compares the exact error or checks what stands at the name. In both outcomes the tree outside
// the panel's directory must be as it was.
TEST(PlantedPathsTest, EachIsRefusedOrReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for the unprivileged account";
  const release::Manifest manifest = testing::Listing({{"/a.tar.gz", std::string(kBody)}});
  // The reply is the same whatever path is asked for; the path matters only to the manifest, which
  // lists /a.tar.gz.
  testing::HttpServer server([&](const testing::HttpRequest&, testing::HttpConnection& c) {
    c.Write(testing::HttpResponse(200, "OK", kBody));
  });
  const std::string url = server.Url("/a.tar.gz");
  // The archive is kept apart from the planted trees, so a case cannot alter its own input.
  testing::TempDir archives;
  const std::string archive = archives.WriteFile("a.tar.gz", kArchive);

  // Each case sets exactly one of refused and check. The loop tests refused for being empty and
  // then calls check without a test, and calling an empty std::function throws.
  struct Case {
    const char* name;
    std::function<bool(const PlantedTree&)> plant;  // as the account
    std::function<Status(const World&)> act;        // as root
    // The error expected, or empty for success; then `check` looks at the result.
    std::function<std::string(const PlantedTree&)> refused;
    std::function<void(const PlantedTree&)> check;
  };
  // The returned lambda keeps its own copy of rel, since it runs long after this call has ended.
  // The uid in the words is testing::kAccountUid, the owner of everything planted here.
  const auto link_not_followed = [](std::string rel) {
    return [rel](const PlantedTree& t) {
      return fmt::format("{} is a symbolic link owned by uid 65534, not followed", t.Panel(rel));
    };
  };
  const Case cases[] = {
      {"link at the download name",
       [](const PlantedTree& t) {
         // tmp is a real directory and only the last name is a link. The download may therefore go
         // ahead, but it has to put a new file in the link's place and leave the link's target
         // alone.
         return Mkdir(t.Panel("tmp")) && Symlink(t.canary(), t.Panel("tmp/a.tar.gz"));
       },
       [](const World& w) { return Download(w, "tmp/a.tar.gz"); }, nullptr,
       [](const PlantedTree& t) {
         EXPECT_TRUE(IsRegularFileWith(t.Panel("tmp/a.tar.gz"), kBody));
       }},
      {"link at the download directory",
       [](const PlantedTree& t) { return Symlink(t.outside(), t.Panel("tmp")); },
       [](const World& w) { return Download(w, "tmp/a.tar.gz"); },
       [](const PlantedTree& t) {
         // refused is given the tree but not the server's address, so the word URL in quotes holds
         // its place until the loop puts the address in.
         return fmt::format(
             "failed to create \"{0}\" for \"{1}\": {2} is a symbolic link owned by uid 65534, "
             "not followed",
             t.Panel("tmp/a.tar.gz"), "URL", t.Panel("tmp"));
       },
       nullptr},
      {"link at a verified archive's path",
       [](const PlantedTree& t) {
         return Mkdir(t.Panel("tmp")) && Symlink(t.canary(), t.Panel("tmp/a.tar.gz"));
       },
       [](const World& w) -> Status {
         // The manifest has to list the served bytes, or the fetch would fail on the content
         // before this case could show what happens to the link.
         auto fetched = release::FetchVerifiedArchive(w.tree.Panel("tmp/a.tar.gz"), w.url,
                                                      w.manifest, testing::QuietDownloadOptions());
         if (!fetched) return Fail(fetched.error());
         return {};
       },
       nullptr,
       [](const PlantedTree& t) {
         EXPECT_TRUE(IsRegularFileWith(t.Panel("tmp/a.tar.gz"), kBody));
       }},
      {"link at the target directory",
       [](const PlantedTree& t) { return Symlink(t.outside(), t.Panel("core")); },
       [](const World& w) { return Extract(w, "core/"); },
       [link_not_followed](const PlantedTree& t) {
         // The destination is already core/ and the archive's first entry is core/ too, so the
         // directory to be made is core/core. The link is met one level above it, which is why the
         // message names both paths.
         return fmt::format("failed to create target directory \"{}\": {}", t.Panel("core/core"),
                            link_not_followed("core")(t));
       },
       nullptr},
      {"link at an entry's directory",
       [](const PlantedTree& t) { return Symlink(t.outside(), t.Panel("core")); },
       [](const World& w) { return Extract(w, ""); },
       [link_not_followed](const PlantedTree& t) {
         return fmt::format("failed to create target directory \"{}\": {}", t.Panel("core"),
                            link_not_followed("core")(t));
       },
       nullptr},
      {"link at an entry's file",
       [](const PlantedTree& t) { return Symlink(t.canary(), t.Panel("f")); },
       [](const World& w) { return Extract(w, ""); }, nullptr,
       [](const PlantedTree& t) {
         EXPECT_TRUE(IsRegularFileWith(t.Panel("f"), "archive file"));
         // The program comes before f in the archive; both must be there, so the link at f cost no
         // other entry.
         EXPECT_TRUE(IsRegularFileWith(t.Panel("core/zelvora-node"), "node program"));
       }},
      {"FIFO at an entry's file",
       [](const PlantedTree& t) { return ::mkfifo(t.Panel("f").c_str(), 0644) == 0; },
       [](const World& w) { return Extract(w, ""); }, nullptr,
       [](const PlantedTree& t) { EXPECT_TRUE(IsRegularFileWith(t.Panel("f"), "archive file")); }},
      {"FIFO at the auth-data path",
       [](const PlantedTree& t) {
         // A plain open of a pipe for reading waits until a writer comes. None ever does here, so
         // a step that opened it that way would hang the test instead of failing it.
         return Mkdir(t.Panel("data")) && ::mkfifo(t.Panel("data/zelvora.conf").c_str(), 0644) == 0;
       },
       AuthData,
       [](const PlantedTree& t) {
         // The first path is the constant the step uses in its words, and the second is the file
         // in this tree that was looked at.
         return fmt::format(
             "Failed to read authntication data from {}: {} is a named pipe, not a regular file",
             kAuthDataFile, t.Panel("data/zelvora.conf"));
       },
       nullptr},
      {"link at the auth-data path",
       [](const PlantedTree& t) {
         return Mkdir(t.Panel("data")) && Symlink(t.canary(), t.Panel("data/zelvora.conf"));
       },
       AuthData,
       [](const PlantedTree& t) {
         return fmt::format(
             "Failed to read authntication data from {}: {} is a symbolic link, not a regular "
             "file",
             kAuthDataFile, t.Panel("data/zelvora.conf"));
       },
       nullptr},
      {"dangling link at the auth-data path",
       [](const PlantedTree& t) {
         // The target names a file that is not there. A step that followed the link might take the
         // data for missing and create it outside, which the check at the end of the loop would
         // show.
         return Mkdir(t.Panel("data")) &&
                Symlink(t.outside() + "/zelvora.conf", t.Panel("data/zelvora.conf"));
       },
       AuthData,
       [](const PlantedTree& t) {
         // The words are the same as for a link with a target, so the refusal does not depend on
         // whether the target exists.
         return fmt::format(
             "Failed to read authntication data from {}: {} is a symbolic link, not a regular "
             "file",
             kAuthDataFile, t.Panel("data/zelvora.conf"));
       },
       nullptr},
      {"link at a file rewritten in place",
       [](const PlantedTree& t) {
         return Mkdir(t.Panel("data")) && Symlink(t.canary(), t.Panel("data/.os_version"));
       },
       [](const World& w) {
         // Rewriting keeps the file at the name and changes its content, so the account's link is
         // refused. ReplaceFile in the next case puts a new file at the name, and there the link
         // simply goes.
         return fs::RewriteFile(w.tree.Panel("data/.os_version"), "8\n", 0644);
       },
       [](const PlantedTree& t) {
         return t.Panel("data/.os_version") + " is a symbolic link, not a regular file";
       },
       nullptr},
      {"link at a file replaced",
       [](const PlantedTree& t) {
         return Mkdir(t.Panel("data")) && Symlink(t.canary(), t.Panel("data/x.repo"));
       },
       [](const World& w) { return fs::ReplaceFile(w.tree.Panel("data/x.repo"), "[x]\n", 0644); },
       nullptr,
       [](const PlantedTree& t) {
         EXPECT_TRUE(IsRegularFileWith(t.Panel("data/x.repo"), "[x]\n"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, because several cases plant at the same names.
    PlantedTree tree;
    // Planting with the account's rights makes the account the owner of the entries, and the
    // refusals name that owner.
    ASSERT_TRUE(tree.AsAccount([&] { return c.plant(tree); })) << "planting failed";
    const World world{tree, url, archive, manifest};
    auto result = c.act(world);
    if (c.refused) {
      ASSERT_FALSE(result);
      std::string want = c.refused(tree);
      if (const auto at = want.find("\"URL\""); at != std::string::npos) {
        // 5 is the length of the word URL with its two quotes; the address goes in with quotes of
        // its own.
        want.replace(at, 5, "\"" + url + "\"");
      }
      EXPECT_EQ(result.error().message(), want);
    } else {
      ASSERT_TRUE(result) << result.error().message();
      c.check(tree);
    }
    // Checked after a refusal too: an operation that fails must not have changed anything outside
    // first.
    tree.ExpectOutsideUnchanged();
  }
}

// A file root changes the mode or owner of, or runs, must be the file root
// made or expects: not the account's where root made it, not writable by
// others where root runs it, never one with a second name (a file of root's
// linked in where the kernel does not protect hard links).
TEST(PlantedPathsTest, FilesRootChangesOrRunsAreWhatItExpects) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for the unprivileged account";
  const auto program = [](const PlantedTree& t) {
    // The script writes its argument count and first argument to a file named ran. One empty
    // argument gives 1:[], while no argument would give 0:[], so the count tells the two apart.
    return fmt::format("#!/bin/sh\nprintf '%s:[%s]' \"$#\" \"$1\" > {}\n", t.Panel("ran"));
  };
  // The directories as the account makes them; the file at rel as `as_account` says.
  const auto plant_file = [program](std::string_view rel, mode_t mode, bool as_account) {
    // Captured by value, since the cases keep the lambda after plant_file returns. rel stays a
    // view, which holds because the paths passed in are constants.
    return [=](const PlantedTree& t) {
      const std::string path = t.Panel(rel);
      const std::string dir = path.substr(0, path.rfind('/'));
      const auto write = [&] {
        std::ofstream(path) << (rel == kAuth ? kValidAuthLine : program(t));
        // The mode is set with chmod because the umask takes bits away when a file is created:
        // with a umask of 022, a file meant to be 0666 would come out as 0644 and the case would
        // test nothing.
        return ::chmod(path.c_str(), mode) == 0;
      };
      // create_directories returns true only when it made the directory, so the tree must not have
      // it yet. The directories belong to the account even when the file is root's, which is what
      // lets the account move entries around in them.
      return t.AsAccount([&] { return std::filesystem::create_directories(dir); }) &&
             (as_account ? t.AsAccount(write) : write());
    };
  };
  const auto link_canary = [](std::string_view rel) {
    // Gives the canary a second name inside the panel's tree. Its owner is still root, so where
    // root's ownership is wanted, the link count of 2 is what tells it from a file root made
    // there.
    return [=](const PlantedTree& t) {
      const std::string path = t.Panel(rel);
      return t.AsAccount([&] {
        return std::filesystem::create_directories(path.substr(0, path.rfind('/')));
      }) && ::link(t.canary().c_str(), path.c_str()) == 0;  // root's doing: see above
    };
  };
  // The descriptor extraction wrote the update program through: the file
  // planted there, or the one a case kept before it put something else at the name.
  UniqueFd unpacked;
  const auto keep_unpacked = [&unpacked](const PlantedTree& t) {
    // O_NOFOLLOW makes the open fail on a link at the last name. The descriptor stays with the
    // file itself, even after the name is removed or given to another file.
    unpacked = UniqueFd(::open(t.Panel(kUpdate).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return unpacked.valid();
  };
  const auto run_update = [&](const PlantedTree& t) {
    // Cases that swap the file open it while planting, before the swap. Opening it here instead
    // would take the swapped file for the one that was unpacked, and there would be no difference
    // left to find.
    if (!unpacked) keep_unpacked(t);
    // This runner really starts the program, which the cases need: the file ran shows whether it
    // was started.
    proc::HostRunner runner;
    const NodeState state{.runner = runner, .root = t.root()};
    return RunUpdateProgram(state, unpacked.get());
  };
  // As the account: a file of root's (one it kept from an earlier run, say)
  // moved in at the program's name.
  const auto put_roots_file = [program](const PlantedTree& t) {
    // Root writes this file, so its owner and its single link are as expected. Only its identity
    // differs from the file that was unpacked.
    const std::string kept = t.Panel("tmp/kept");
    std::ofstream(kept) << program(t);
    // Renaming needs rights on the directory, not on the file, so the account can move a file it
    // does not own.
    return t.AsAccount([&] { return std::rename(kept.c_str(), t.Panel(kUpdate).c_str()) == 0; });
  };
  const auto auth_data = [=](const PlantedTree& t) { return PrepareTreeAuthData(t); };
  const auto set_node_control = [=](const PlantedTree& t) {
    testing::RecordingRunner runner;
    const NodeState state{.runner = runner, .root = t.root()};
    // The uid is the owner the program must have. The case that succeeds expects mode 06755, which
    // is 0755 with the set-user-ID and set-group-ID bits. On a file still owned by root those bits
    // would run it as root, so the owner has to be checked first.
    return SetNodeControlMode(state, testing::kAccountUid);
  };
  // The file as the host names it in the step's words, as opened after them.
  const auto mode_change = [](std::string_view rel, std::string_view inner) {
    // inner is the reason and begins with its own space, as it follows the path directly.
    return [=](const PlantedTree& t) {
      return fmt::format("Failed to change security mode bits of file {}/{}: {}{}", kPanelHome, rel,
                         t.Panel(rel), inner);
    };
  };
  struct Case {
    const char* name;
    // Unlike in the first test, the loop calls this as root, because many cases need root's file
    // inside the account's directory. The parts that belong to the account switch to it
    // themselves.
    std::function<bool(const PlantedTree&)> plant;  // as root, the account's part as the account
    std::function<Status(const PlantedTree&)> act;
    // The error expected, or empty for success; then `check` looks at the result.
    std::function<std::string(const PlantedTree&)> refused;
    std::function<void(const PlantedTree&)> check;
  };
  const Case cases[] = {
      {"update program as extraction left it", plant_file(kUpdate, 0644, false), run_update,
       nullptr,
       [=](const PlantedTree& t) {
         EXPECT_EQ(ReadFile(t.Panel("ran")), "1:[]") << "run once, with one empty argument";
         // The file was planted with 0644, so the step itself must have made it executable.
         EXPECT_EQ(testing::ModeOf(t.Panel(kUpdate)), 0755u);
       }},
      {"update program of the account", plant_file(kUpdate, 0755, true), run_update,
       mode_change(kUpdate, " is owned by uid 65534, not root"), nullptr},
      {"update program writable by others", plant_file(kUpdate, 0666, false), run_update,
       mode_change(kUpdate, " is writable by group or others (mode 0666)"), nullptr},
      {"update program linked to root's file", link_canary(kUpdate), run_update,
       mode_change(kUpdate, " has 2 hard links, not 1"), nullptr},
      {"update program swapped for a link",
       [=](const PlantedTree& t) {
         // The order matters: the descriptor is taken while root's file still has the name, then
         // the name is freed, and only then does the account put its link there.
         return plant_file(kUpdate, 0644, false)(t) && keep_unpacked(t) &&
                ::unlink(t.Panel(kUpdate).c_str()) == 0 &&
                t.AsAccount([&] { return Symlink(t.canary(), t.Panel(kUpdate)); });
       },
       run_update, mode_change(kUpdate, " is a symbolic link, not a regular file"), nullptr},
      {"update program replaced by another file of root's",
       [=](const PlantedTree& t) {
         return plant_file(kUpdate, 0644, false)(t) && keep_unpacked(t) && put_roots_file(t);
       },
       run_update, mode_change(kUpdate, " is not the file root wrote there"), nullptr},
      {"an older release's update directory put back",
       [=](const PlantedTree& t) {
         const std::string older = t.Panel("tmp/older");
         // The older directory is the account's, but root writes the file in it. Neither owner
         // gives the swap away; only the comparison with the kept descriptor does.
         return plant_file(kUpdate, 0644, false)(t) && keep_unpacked(t) &&
                t.AsAccount([&] { return Mkdir(older); }) &&
                static_cast<bool>(std::ofstream(older + "/update") << program(t)) &&
                t.AsAccount([&] {
                  // The present directory is moved aside first, because rename cannot replace a
                  // directory that is not empty. No file is touched: its path stays the same while
                  // another file now stands at it.
                  return std::rename(t.Panel("tmp/update").c_str(), t.Panel("tmp/aside").c_str()) ==
                             0 &&
                         std::rename(older.c_str(), t.Panel("tmp/update").c_str()) == 0;
                });
       },
       run_update, mode_change(kUpdate, " is not the file root wrote there"), nullptr},
      {"authentication data of the account", plant_file(kAuth, 0640, true), auth_data,
       [=](const PlantedTree& t) {
         return fmt::format(
             "Failed to restrict access to authentication data in {}: {} is owned by uid "
             "65534, not root",
             kAuthDataFile, t.Panel(kAuth));
       },
       nullptr},
      {"authentication data linked to root's file", link_canary(kAuth), auth_data,
       [=](const PlantedTree& t) {
         return fmt::format(
             "Failed to restrict access to authentication data in {}: {} has 2 hard links, "
             "not 1",
             kAuthDataFile, t.Panel(kAuth));
       },
       nullptr},
      {"node control program given to the account", plant_file(kNodeControl, 0755, true),
       set_node_control, nullptr,
       [=](const PlantedTree& t) { EXPECT_EQ(testing::ModeOf(t.Panel(kNodeControl)), 06755u); }},
      {"node control program still root's", plant_file(kNodeControl, 0755, false), set_node_control,
       mode_change(kNodeControl, " is owned by uid 0, not uid 65534"), nullptr},
      {"node control program linked to root's file", link_canary(kNodeControl), set_node_control,
       mode_change(kNodeControl, " has 2 hard links, not 1"), nullptr},
      {"tree given to the account with root's file linked in", link_canary(kNodeControl),
       [](const PlantedTree& t) {
         // Owner and mode belong to the file and not to the name, so changing the owner through
         // this name would give the account root's file outside as well.
         return fs::ChownRecursively(t.Panel(), testing::kAccountUid, testing::kAccountGid);
       },
       [=](const PlantedTree& t) { return t.Panel(kNodeControl) + " has 2 hard links, not 1"; },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlantedTree tree;
    // Emptied before planting, since planting may fill it. A descriptor left from the case before
    // would be compared with a file in another tree.
    unpacked = UniqueFd();
    ASSERT_TRUE(c.plant(tree)) << "planting failed";
    auto result = c.act(tree);
    if (c.refused) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.refused(tree));
      // Only the planted script makes this file, so its absence shows that the refusal came before
      // the program was started.
      EXPECT_FALSE(std::filesystem::exists(tree.Panel("ran"))) << "nothing ran";
    } else {
      ASSERT_TRUE(result) << result.error().message();
      c.check(tree);
    }
    tree.ExpectOutsideUnchanged();
  }
}

// Root's own links on the way (a merged /usr, the SELinux configuration's
// link) are followed; a hard link to a file outside is never written through.
TEST(PlantedPathsTest, RootsLinksAreFollowedAndHardLinksNeverWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for the unprivileged account";
  PlantedTree tree;
  // The kernel's protected hard links keep the account from linking root's
  // file itself; a host without them would let it, so root makes the link here.
  ASSERT_EQ(::link(tree.canary().c_str(), tree.Panel("hard").c_str()), 0);
  ASSERT_TRUE(tree.AsAccount([&] { return Mkdir(tree.Panel("real")); }));
  // The target is relative and is resolved from the link's own directory, so it leads to real
  // beside it.
  ASSERT_EQ(::symlink("real", tree.Panel("core").c_str()), 0);  // root's own link
  testing::TempDir archives;
  const std::string archive = archives.WriteFile("a.tar.gz", kArchive);
  auto result = ExtractFd(archive, tree.Panel());
  ASSERT_TRUE(result) << result.error().message();
  // The name now holds a file of its own. Writing into the old one would have changed the canary
  // too, which the check of the outside would find.
  EXPECT_TRUE(IsRegularFileWith(tree.Panel("hard"), "archive file"));
  // The archive calls it core/zelvora-node; it arrives in real because the link at core is root's.
  EXPECT_TRUE(IsRegularFileWith(tree.Panel("real/zelvora-node"), "node program"));
  EXPECT_TRUE(std::filesystem::is_symlink(tree.Panel("core")));
  struct stat st {};
  ASSERT_EQ(::stat(tree.Panel("hard").c_str(), &st), 0);
  // The archive gives this entry 0644, yet 0600 is expected, the mode of the file that had the
  // name before. The mask drops the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the replaced file's mode, as truncation keeps it";
  tree.ExpectOutsideUnchanged();

  // Rewriting through root's link changes the file it names, and keeps the link.
  ASSERT_EQ(::symlink(tree.Panel("real/zelvora-node").c_str(), tree.Panel("via-root").c_str()), 0);
  // The first test refuses this same call on a link of the account's. Here root owns the link, so
  // the write goes through to the file it names.
  ASSERT_TRUE(fs::RewriteFile(tree.Panel("via-root"), "rewritten", 0644));
  EXPECT_EQ(ReadFile(tree.Panel("real/zelvora-node")), "rewritten");
  EXPECT_TRUE(std::filesystem::is_symlink(tree.Panel("via-root")));
}

}  // namespace
}  // namespace zelvora::install
