#include "support/panel_release.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "simhost/host_case.h"
#include "support/archive_builder.h"
#include "support/signing.h"

namespace zelvora::e2e {
namespace {

using testing::ArchiveEntry;
using Type = ArchiveEntry::Type;

// The $releasever and $basearch variables are left for the package manager to expand, so one text
// serves each release and architecture.
constexpr std::string_view kRepoFile =
    "[kadrimoor]\n"
    "name=Zelvora packages for EL $releasever - $basearch\n"
    "baseurl=http://127.0.0.1:18081/php7/centos/$releasever/$basearch/\n"
    "enabled=1\n"
    "gpgcheck=0\n";
// Appended to kRepoFile, so it opens with a newline that sets its section apart; the result is
// still a well-formed repository file, with one repository more.
constexpr std::string_view kTamperedRepo =
    "\n[zelvora-tampered]\nname=Tampered\nbaseurl=http://127.0.0.1:18081/tampered/\nenabled=1\n"
    "gpgcheck=0\n";

// The compute node's update program: the host's stub answers for it as "update".
// Run from a descriptor, a script's $0 is /proc/<installer>/fd/N, whose link names the
// file; the stub is started in its place under that name, so that it answers beside the file.
constexpr std::string_view kUpdateProgram =
    "#!/usr/bin/python3 -IS\n"
    "# The compute node's update program (a fixture of the simulated host): the host's\n"
    "# stand-in answers for it as the program \"update\".\n"
    "import os\n"
    "import sys\n"
    "os.execv(\"/usr/libexec/simhost/stub\", [os.path.realpath(sys.argv[0])] + sys.argv[1:])\n";

// Used alone when the updater is to add no columns. It ends in a newline, so that kCommPhpSchema
// can follow on a line of its own.
constexpr std::string_view kCommPhpHead =
    "<?php\n"
    "// The panel's command script (a fixture of the simulated host). For\n"
    "// \"-d --comm=systemupdate\" the host's php runs each \"schema:\" line below.\n";
// None of these three columns is in kInitialSchemaColumns, so a schema read back after the update
// shows whether these lines ran. IF NOT EXISTS lets them run again without an error.
constexpr std::string_view kCommPhpSchema =
    "// schema: ALTER TABLE nodes ADD COLUMN IF NOT EXISTS osversion varchar(32) NOT NULL "
    "DEFAULT ''\n"
    "// schema: ALTER TABLE configuration ADD COLUMN IF NOT EXISTS clienttemplate2 varchar(64) "
    "NOT NULL DEFAULT ''\n"
    "// schema: ALTER TABLE configuration ADD COLUMN IF NOT EXISTS clientmobile varchar(8) NOT "
    "NULL DEFAULT '0'\n";

// One body for several members whose content does not matter beyond being a runnable program,
// including the file that TamperedContent adds.
constexpr std::string_view kProgram = "#!/usr/bin/python3 -IS\nprint(\"zelvora\")\n";

// A release member, owned by root as the release build packs it.
ArchiveEntry Member(Type type, std::string name, int mode, std::string_view data = "") {
  ArchiveEntry entry(type, std::move(name), mode, std::string(data));
  entry.uid = 0;
  entry.gid = 0;
  return entry;
}

// The members of an archive, chosen by its file name; the flag changes nothing but the text of
// comm.php, not the list of names. Names are relative, and directory names end in a slash. Keep
// the first member first: PaddingDir derives its directory from it.
std::vector<ArchiveEntry> Members(std::string_view name, bool updater_adds_columns) {
  if (name == "zelvora-slave-install.tar.gz") {
    return {Member(Type::kDirectory, "usr/local/zelvora/core/", 0755),
            Member(Type::kFile, "usr/local/zelvora/core/zelvora-node", 0755, kProgram),
            Member(Type::kDirectory, "usr/local/zelvora/system/", 0755),
            Member(Type::kFile, "usr/local/zelvora/system/version", 0644, "slave 1.0.0\n")};
  }
  if (name == "zelvora-slave-update.tar.gz") {
    // Not executable as packed: the installer makes it so.
    return {Member(Type::kDirectory, "update/", 0755),
            Member(Type::kFile, "update/update", 0644, kUpdateProgram),
            Member(Type::kFile, "update/version", 0644, "slave-update 1.0.1\n")};
  }
  if (name == "zelvora-master-install.tar.gz") {
    return {
        Member(Type::kDirectory, "usr/local/zelvora/core/", 0755),
        Member(Type::kDirectory, "usr/local/zelvora/system/", 0755),
        Member(Type::kFile, "usr/local/zelvora/system/comm.php", 0644,
               std::string(kCommPhpHead) + std::string(updater_adds_columns ? kCommPhpSchema : "")),
        Member(Type::kDirectory, "usr/local/zelvora/www/", 0755),
        Member(Type::kFile, "usr/local/zelvora/www/index.php", 0644, "<?php\n"),
        Member(Type::kFile, "usr/local/zelvora/includes/functions.php", 0644, "<?php\n")};
  }
  if (name == "zelvora-bin-x86_64.tar.gz") {
    return {Member(Type::kFile, "zelvorac", 0755, kProgram)};
  }
  if (name == "zelvora-bin-nvirt-x86_64.tar.gz") {
    return {Member(Type::kFile, "zelvorac-nvirt", 0755, kProgram)};
  }
  // A name without a case above fails here, so a new archive cannot be published empty, and
  // PaddingDir does not call front() on an empty list.
  throw std::invalid_argument("no such release archive: " + std::string(name));
}

// zelvora-padding/ beside the first member.
std::string PaddingDir(const std::vector<ArchiveEntry>& members) {
  const std::string& first = members.front().name;
  // Searching from the second-last character skips a directory's own final slash. For
  // "usr/local/zelvora/core/" (23 characters) the search starts at index 21 and finds the slash at
  // 17, which gives "usr/local/zelvora/zelvora-padding/". For "update/" or "zelvorac" there is no
  // earlier slash, so the padding goes to the archive's top level.
  const std::size_t slash = first.rfind('/', first.size() - 2);
  return (slash == std::string::npos ? "" : first.substr(0, slash + 1)) + "zelvora-padding/";
}

}  // namespace

// The bytes of a release file as they are signed for. The repository file ignores both other
// arguments. For an archive, a padding of 3 appends the empty files f0, f1 and f2; zero appends
// none.
std::string PanelReleaseContent(const ReleaseFile& file, bool updater_adds_columns, int padding) {
  if (file.port == kRepoServerPort) return std::string(kRepoFile);
  std::vector<ArchiveEntry> members = Members(file.name, updater_adds_columns);
  const std::string dir = PaddingDir(members);
  for (int i = 0; i < padding; ++i) {
    members.push_back(Member(Type::kFile, dir + "f" + std::to_string(i), 0644));
  }
  return testing::BuildArchive(members);
}

// Where padding file `member` lies on the host after unpacking, counted from 0 as in
// PanelReleaseContent; empty for the repository file, which has no padding. Passing true is
// arbitrary, since the flag does not affect member names. An archive unpacked into "/" whose first
// member is "usr/local/zelvora/core/" gives "/usr/local/zelvora/zelvora-padding/f0" for member 0.
std::string PaddingPath(const ReleaseFile& file, int member) {
  if (file.port == kRepoServerPort) return "";
  const std::string dir = PaddingDir(Members(file.name, true));
  // Unpacked into "/" or a directory named with its final slash.
  return std::string(file.unpacked_into) + dir + "f" + std::to_string(member);
}

// The same file with one thing added: a repository section, or an executable at the path
// `tampered`. That path's presence on the host tells whether altered content was unpacked. Padding
// is not added here.
std::string TamperedContent(const ReleaseFile& file, bool updater_adds_columns) {
  if (file.port == kRepoServerPort) return std::string(kRepoFile) + std::string(kTamperedRepo);
  std::vector<ArchiveEntry> members = Members(file.name, updater_adds_columns);
  // Turns the host path into a member name by cutting off the unpacking directory: with "/" as
  // that directory, "/usr/x" becomes "usr/x". The path must therefore begin with unpacked_into.
  const std::string_view tampered = file.tampered.substr(file.unpacked_into.size());
  members.push_back(Member(Type::kFile, std::string(tampered), 0755, kProgram));
  return testing::BuildArchive(members);
}

// Writes the files below www/repo and www/files and returns the server faults as JSON, keyed by
// port and then by URL path. keys_dir must hold the signing key that the chosen manifest fault
// calls for.
std::string PublishPanelRelease(const PanelRelease& release, const std::string& www,
                                const std::string& keys_dir) {
  // Started as an object so that a release without server faults gives {} and not null.
  nlohmann::json faults = nlohmann::json::object();
  testing::ManifestSpec manifest{.serial = release.serial};
  // Set before signing, so the signature still fits and the expiry is the one thing wrong.
  if (release.manifest == ManifestFault::kExpired) manifest.expires = "2001-01-01T00:00:00Z";
  for (const ReleaseFile& file : kPanelReleaseFiles) {
    const auto found = release.faults.find(std::string(file.name));
    const ReleaseFault fault = found == release.faults.end() ? ReleaseFault::kNone : found->second;
    const auto padded = release.padding.find(std::string(file.name));
    const std::string content = PanelReleaseContent(
        file, release.updater_adds_columns, padded == release.padding.end() ? 0 : padded->second);
    const std::string path =
        www + (file.port == kRepoServerPort ? "/repo" : "/files") + std::string(file.url_path);
    // The altered bytes go to disk while the manifest below is still given `content`, so the two
    // disagree.
    simhost::WriteWholeFile(path, fault == ReleaseFault::kAlteredAfterSigning
                                      ? TamperedContent(file, release.updater_adds_columns)
                                      : content);
    std::string listed = content;
    // Flips the lowest bit of the last byte in the manifest's copy: the length stays the same, but
    // the listed content no longer matches the file on disk.
    if (release.manifest == ManifestFault::kOtherRelease) listed.back() ^= 1;
    // An unlisted file is still written and served; just its manifest entry is left out.
    if (fault != ReleaseFault::kUnlisted) {
      manifest.files.push_back({std::string(file.url_path), listed});
    }
    const std::string port = std::to_string(file.port);
    const std::string url(file.url_path);
    // Indexing creates the port's object on first use. The file stays whole on disk for this fault
    // and the next, which exist in the returned JSON alone.
    if (fault == ReleaseFault::kNotFound) faults[port][url] = {{"status", 404}};
    if (fault == ReleaseFault::kCutShort) faults[port][url] = {{"cut", true}};
  }
  const std::string key =
      keys_dir +
      (release.manifest == ManifestFault::kForeignKey ? "/other-test.key" : "/release-test.key");
  std::string text = testing::ManifestBody(manifest);
  // The right side is evaluated before the append, so the signature covers the text above its own
  // line and not that line.
  text += "signature " + testing::SignatureOf(text, key) + "\n";
  if (release.manifest == ManifestFault::kAlteredAfterSigning) {
    // Puts a 9 before the serial's digits, turning 12 into 912. This has to follow the signing, so
    // that the signature belongs to the earlier text.
    text.replace(text.find("serial "), 7, "serial 9");
  }
  simhost::WriteWholeFile(www + "/files" + std::string(kManifestUrlPath), text);
  // The manifest is on disk even in this case; the 404 entry is what makes it missing.
  if (release.manifest == ManifestFault::kMissing) {
    faults[std::to_string(kFilesServerPort)][std::string(kManifestUrlPath)] = {{"status", 404}};
  }
  return faults.dump(1);
}

}  // namespace zelvora::e2e
