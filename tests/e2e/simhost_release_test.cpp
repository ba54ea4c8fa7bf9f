// The panel's side of the simulated host: the release set on its loopback servers
// (listed in a manifest signed with the test release key, with per-file and manifest
// faults), the compute node's update program, and the php stand-in that runs the
// panel's updater against the real MariaDB.
#include <gmock/gmock.h>

#include <filesystem>

#include "e2e_test.h"
#include "support/temp_dir.h"

namespace zelvora::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Drives the simulated host's release servers with shell scripts and compares what these print
// with the exact expected text. SetUp puts the public key on the host, where the script pieces
// from FetchManifestAndVerify and FetchAndCheck use it with curl, openssl and sha256sum. They are
// joined in that order, because the second looks files up in the /tmp/body that the first leaves
// behind. Later tests unpack published archives, run the programs in them and inspect recorded
// calls and written files. Stub rules come after the normal runs, so the same programs are seen
// both succeeding and failing.
class SimHostReleaseTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    host_.AddFile("/srv/release-test.pub",
                  testing::ReadFile(ZELVORA_E2E_KEYS_DIR "/release-test.pub"));
  }
};

// Nothing is put between the port and the path, so url_path has to bring its own leading slash.
std::string Url(const ReleaseFile& file) {
  return "http://127.0.0.1:" + std::to_string(file.port) + std::string(file.url_path);
}

// Fetches the manifest into /tmp/m, printing curl's status and the HTTP status, then
// checks its signature as docs/release-signing.md says: "manifest 0 200\nverified\n"
// for a good one.
std::string FetchManifestAndVerify() {
  // The manifest's last line holds the signature, in base64 as its second field; the signed bytes
  // are the lines before it, newlines included. curl runs without -f, so a 404 still gives status
  // 0 and its error page goes on to the check, which prints refused. /tmp/body is written before
  // the signature is checked and stays after a refusal, so FetchAndCheck can still find a file
  // listed there. The closing semicolon lets more commands follow.
  return "c=$(curl -sS -o /tmp/m -w '%{http_code}' http://127.0.0.1:18082" +
         std::string(kManifestUrlPath) +
         " 2>/dev/null); echo manifest $? $c; "
         "head -n -1 /tmp/m > /tmp/body && tail -n 1 /tmp/m | cut -d' ' -f2 | base64 -d > /tmp/s "
         "2>/dev/null && openssl pkeyutl -verify -rawin -pubin -inkey /srv/release-test.pub -in "
         "/tmp/body -sigfile /tmp/s >/dev/null 2>&1 && echo verified || echo refused; ";
}

// Fetches a published file into /tmp/f, printing curl's status and the HTTP status,
// then looks for its line in the manifest: "file 0 200\nlisted\n" for a good file.
std::string FetchAndCheck(const ReleaseFile& file) {
  // Size and hash are taken from the bytes that arrived, and -x makes grep match whole lines, so a
  // short, altered or unlisted file ends in refused.
  return "c=$(curl -sS -o /tmp/f -w '%{http_code}' " + Url(file) +
         " 2>/dev/null); echo file $? $c; grep -qx \"file " + std::string(file.url_path) +
         " $(stat -c %s /tmp/f) $(sha256sum < /tmp/f | cut -d' ' -f1)\" /tmp/body && echo "
         "listed || echo refused; ";
}

TEST_F(SimHostReleaseTest, ReleaseSetIsPublishedWithAManifestOfTheReleaseKey) {
  host_.ServePanelRelease();
  // Counts the manifest's own entries, so one for a file that kPanelReleaseFiles lacks would show
  // as a number other than 6.
  std::string script = FetchManifestAndVerify() + "grep -c '^file ' /tmp/body; ";
  for (const ReleaseFile& file : kPanelReleaseFiles) {
    script += FetchAndCheck(file);
    // Files on this port are listed as archives. Fields 1, 2 and 6 of tar's long listing are mode,
    // owner and name; size and time are dropped, so the expected text doesn't depend on them.
    if (file.port == kFilesServerPort) script += "tar -tzvf /tmp/f | awk '{print $1, $2, $6}'; ";
  }
  const RunResult r = host_.Run({"/bin/sh", "-c", script});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first of the six files has no listing after it, the other five show their members.
  // update/update is published as 0644, which is why the update program's test has to chmod it
  // before running it.
  EXPECT_EQ(r.out,
            "manifest 0 200\nverified\n6\n"
            "file 0 200\nlisted\n"
            "file 0 200\nlisted\n"
            "drwxr-xr-x 0/0 usr/local/zelvora/core/\n"
            "-rwxr-xr-x 0/0 usr/local/zelvora/core/zelvora-node\n"
            "drwxr-xr-x 0/0 usr/local/zelvora/system/\n"
            "-rw-r--r-- 0/0 usr/local/zelvora/system/version\n"
            "file 0 200\nlisted\n"
            "drwxr-xr-x 0/0 update/\n"
            "-rw-r--r-- 0/0 update/update\n"
            "-rw-r--r-- 0/0 update/version\n"
            "file 0 200\nlisted\n"
            "drwxr-xr-x 0/0 usr/local/zelvora/core/\n"
            "drwxr-xr-x 0/0 usr/local/zelvora/system/\n"
            "-rw-r--r-- 0/0 usr/local/zelvora/system/comm.php\n"
            "drwxr-xr-x 0/0 usr/local/zelvora/www/\n"
            "-rw-r--r-- 0/0 usr/local/zelvora/www/index.php\n"
            "-rw-r--r-- 0/0 usr/local/zelvora/includes/functions.php\n"
            "file 0 200\nlisted\n"
            "-rwxr-xr-x 0/0 zelvorac\n"
            "file 0 200\nlisted\n"
            "-rwxr-xr-x 0/0 zelvorac-nvirt\n");
  EXPECT_EQ(host_.HttpRequests().front(), "18082 GET " + std::string(kManifestUrlPath) + " 200");
  // One request for the manifest and one for each file: a retry or a second download would break
  // the count.
  EXPECT_EQ(host_.HttpRequests().size(), 1 + std::size(kPanelReleaseFiles));
}

TEST_F(SimHostReleaseTest, EachFileAndTheManifestCanMisbehave) {
  // A release that differs from the default in one point, and the script's output for it. Members
  // that a row doesn't name keep their defaults.
  struct Case {
    PanelRelease release;
    std::string seen;  // of the manifest and the first file
  };
  // tar -t prints member names and grep -x compares whole lines, so the name is looked for without
  // its first character.
  const std::string tampered = std::string(kPanelReleaseFiles[1].tampered.substr(1));
  // The signature and the file's entry are judged separately. With a foreign key the manifest is
  // refused, yet the file is still listed because the entries are intact; with another release's
  // manifest the signature verifies but the file's entry doesn't match. A missing manifest refuses
  // both, since /tmp/body then comes from the 404 page. An expired one still verifies, as the
  // script only prints the date and doesn't judge it.
  const Case cases[] = {
      {{.faults = {{"zelvora-slave-install.tar.gz", ReleaseFault::kNotFound}}},
       "manifest 0 200\nverified\nfile 0 404\nrefused\n"},
      // curl: (18) transfer closed with bytes remaining to read
      {{.faults = {{"zelvora-slave-install.tar.gz", ReleaseFault::kCutShort}}},
       "manifest 0 200\nverified\nfile 18 200\nrefused\n"},
      {{.faults = {{"zelvora-slave-install.tar.gz", ReleaseFault::kAlteredAfterSigning}}},
       "manifest 0 200\nverified\nfile 0 200\nrefused\ntampered\n"},
      {{.faults = {{"zelvora-slave-install.tar.gz", ReleaseFault::kUnlisted}}},
       "manifest 0 200\nverified\nfile 0 200\nrefused\n"},
      {{.manifest = ManifestFault::kMissing}, "manifest 0 404\nrefused\nfile 0 200\nrefused\n"},
      {{.manifest = ManifestFault::kForeignKey}, "manifest 0 200\nrefused\nfile 0 200\nlisted\n"},
      {{.manifest = ManifestFault::kAlteredAfterSigning},
       "manifest 0 200\nrefused\nfile 0 200\nlisted\nserial 91\n"},
      {{.manifest = ManifestFault::kExpired},
       "manifest 0 200\nverified\nfile 0 200\nlisted\nexpires 2001-01-01T00:00:00Z\n"},
      {{.manifest = ManifestFault::kOtherRelease},
       "manifest 0 200\nverified\nfile 0 200\nrefused\n"},
      {{.serial = 41}, "manifest 0 200\nverified\nfile 0 200\nlisted\nserial 41\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    // Each case gets its own host, so files and servers of one release can't show up in the next.
    // The fixture's SetUp put the key on host_ only, so it has to be added again here.
    SimHost host;
    host.AddFile("/srv/release-test.pub",
                 testing::ReadFile(ZELVORA_E2E_KEYS_DIR "/release-test.pub"));
    // The table is const, so the release is copied before the flag is set. The flag is the same in
    // all rows and can't explain a difference between them.
    PanelRelease release = c.release;
    release.updater_adds_columns = true;
    host.ServePanelRelease(release);
    // The last grep prints only unusual values: a serial that doesn't start with 1, such as 41 or
    // 91, and an expiry year from 2000 to 2019, such as 2001. Rows without such a value therefore
    // end after the file's result. tar's errors are dropped because /tmp/f may be an error page or
    // a cut archive.
    const RunResult r = host.Run({"/bin/sh", "-c",
                                  FetchManifestAndVerify() + FetchAndCheck(kPanelReleaseFiles[1]) +
                                      "tar -tzf /tmp/f " + "2>/dev/null | grep -qx '" + tampered +
                                      "' && echo tampered; " +
                                      "grep -e '^serial [^1]' -e '^expires 20[01]' /tmp/m; true"});
    EXPECT_EQ(r.out, c.seen);
  }
}

TEST_F(SimHostReleaseTest, UpdateProgramLeavesItsArgumentsAndCanBeMadeToFail) {
  host_.ServePanelRelease();
  // Leaves the shell in the tmp directory, which the relative paths after it rely on.
  const std::string unpack =
      "mkdir -p /usr/local/zelvora/tmp && cd /usr/local/zelvora/tmp && curl -sS -o u.tar.gz " +
      Url(kPanelReleaseFiles[2]) + " && tar -xzf u.tar.gz && chmod 755 update/update && ";
  // One call with an empty argument and one with none have to stay distinct, as [""] and []. The
  // bare echo is there because updated.json doesn't end in a newline.
  const RunResult r =
      host_.Run({"/bin/sh", "-c",
                 unpack + "./update/update ''; echo status $?; cat update/updated.json; echo; "
                          "./update/update; cat update/updated.json"});
  EXPECT_EQ(r.out,
            "Zelvora node update finished\nstatus 0\n[\"\"]\n"
            "Zelvora node update finished\n[]");
  EXPECT_EQ(host_.ReadStubState("calls.jsonl"), "[\"update\", \"\"]\n[\"update\"]\n");

  // This rule names no arguments, yet it applies to the call below, which passes an empty one.
  host_.AddStubRule({.program = "update", .status = 3, .out = "", .err = "update failed\n"});
  const RunResult failed = host_.Run({"/usr/local/zelvora/tmp/update/update", ""});
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.err, "update failed\n");
  // The failed call had an empty argument and would have left [""]. The [] of the run before it
  // shows that a call ended by a rule leaves the file alone.
  EXPECT_EQ(host_.ReadChanged("/usr/local/zelvora/tmp/update/updated.json"), "[]");
}

// The updater's outcomes that need no server: PHP's own complaint about a missing
// script, an updater that adds nothing, and one failed by a rule.
TEST_F(SimHostReleaseTest, PhpStandInFailsLikePhpAndFollowsTheUpdatersScript) {
  host_.AddPackages({"zlvstack-php7"});
  // Without columns to add, the updater finishes although no database server was started.
  host_.ServePanelRelease({.faults = {}, .updater_adds_columns = false});
  const std::string updater = "php /usr/local/zelvora/system/comm.php -d --comm=systemupdate; ";
  // The first updater call runs before the archive is unpacked, so the script is missing and the
  // status is 1; the second runs after it is unpacked over / and the configuration is written, and
  // gives 0.
  const RunResult r = host_.Run(
      {"/bin/sh", "-c",
       "ln -s /usr/local/zlvstack/php7/bin/php /usr/bin/php && " + updater +
           "echo status $?; curl -sS " + Url(kPanelReleaseFiles[3]) +
           " | tar -xzf - -C / && mkdir -p /usr/local/zelvora/includes && "
           "echo db:user:password:localhost:key > /usr/local/zelvora/includes/zelvora.conf && " +
           updater + "echo status $?"});
  EXPECT_EQ(r.out,
            "Could not open input file: /usr/local/zelvora/system/comm.php\nstatus 1\n"
            "Zelvora system update\nSystem update finished\nstatus 0\n");

  host_.AddStubRule({.program = "php",
                     .args = "/usr/local/zelvora/system/comm.php -d --comm=systemupdate",
                     .status = 255,
                     .out = "PHP Fatal error:  update refused\n",
                     .err = ""});
  // Builds on the earlier run: the /usr/bin/php link and the unpacked script are still on the
  // host. The rule's text arrives on standard output, not on standard error.
  const RunResult failed =
      host_.Run({"php", "/usr/local/zelvora/system/comm.php", "-d", "--comm=systemupdate"});
  EXPECT_EQ(failed.status, 255);
  EXPECT_EQ(failed.out, "PHP Fatal error:  update refused\n");
}

// One real server: the data directory RHEL's unit prepares (the test database and
// accounts without a password, as MariaDB 10.3 leaves them), the option files as the
// installer and another package write them, and the updater adding its columns.
TEST_F(SimHostReleaseTest, UpdaterAddsItsColumnsOnTheRealServer) {
  host_.ServePanelRelease();
  // Option files are read in name order and the last setting wins. zz-strict.cnf sorts after
  // zelvora.cnf, so its sql_mode is the one in force, while skip-networking, set only in
  // zelvora.cnf, stays on.
  host_.AddFile("/etc/my.cnf.d/zz-strict.cnf", "[mysqld]\nsql_mode=STRICT_TRANS_TABLES\n");
  // Works only once mysqladmin has set root's password; the query before that connects without
  // one.
  const std::string sql = "mysql -u root -pSecret1 -N -e ";
  // The order matters: the repo file comes before dnf, the option file before the restart that
  // reads it, and the tables before the updater that alters them. The steps are joined with &&, so
  // the output stops at the first one that fails.
  const RunResult r = host_.Run(
      {"/bin/sh", "-c",
       "curl -sS -o /etc/yum.repos.d/kadrimoor.repo " + Url(kPanelReleaseFiles[0]) +
           " && dnf -y install mariadb-server zlvstack-php7 >/dev/null && "
           "ln -s /usr/local/zlvstack/php7/bin/php /usr/bin/php && "
           "printf '[mysqld]\\nsql_mode=NO_ENGINE_SUBSTITUTION\\nskip-networking\\n' > "
           "/etc/my.cnf.d/zelvora.cnf && systemctl restart mariadb && "
           "mysql -u root -N -e \"show databases like 'test'; select user, host from mysql.user "
           "where password = '' and user in ('', 'root') order by 1, 2; "
           "select @@sql_mode, @@skip_networking\" && mysqladmin -u root password Secret1 && " +
           sql +
           "\"create database paneldb; grant all on *.* to panel@localhost identified by "
           "'Secret1'; create table paneldb.nodes (nodeid int); create table "
           "paneldb.configuration (id int)\" && mkdir -p /usr/local/zelvora/includes && "
           "echo paneldb:panel:Secret1:localhost:key > /usr/local/zelvora/includes/zelvora.conf && "
           "curl -sS " +
           Url(kPanelReleaseFiles[3]) +
           " | tar -xzf - -C / && php /usr/local/zelvora/system/comm.php -d --comm=systemupdate "
           "&& " +
           sql +
           "\"select concat(table_name, '.', column_name, ' ', column_type) from "
           "information_schema.columns where table_schema = 'paneldb' order by 1\""});
  // Lines that start with a tab are accounts with an empty user name. The last five lines are the
  // real table definitions, which prove that the ALTER statements took effect and were not just
  // printed.
  EXPECT_EQ(r.out,
            "test\n"
            "\tlocalhost\n\tnode1.simhost.test\nroot\t127.0.0.1\nroot\t::1\nroot\tlocalhost\n"
            "root\tnode1.simhost.test\n"
            "STRICT_TRANS_TABLES\t1\n"
            "Zelvora system update\n"
            "Applied: ALTER TABLE nodes ADD COLUMN IF NOT EXISTS osversion varchar(32) NOT NULL "
            "DEFAULT ''\n"
            "Applied: ALTER TABLE configuration ADD COLUMN IF NOT EXISTS clienttemplate2 "
            "varchar(64) NOT NULL DEFAULT ''\n"
            "Applied: ALTER TABLE configuration ADD COLUMN IF NOT EXISTS clientmobile varchar(8) "
            "NOT NULL DEFAULT '0'\n"
            "System update finished\n"
            "configuration.clientmobile varchar(8)\nconfiguration.clienttemplate2 varchar(64)\n"
            "configuration.id int(11)\nnodes.nodeid int(11)\nnodes.osversion varchar(32)\n")
      << r.err;
  EXPECT_THAT(host_.Calls(), Contains("mysqladmin -u root password Secret1"));
}

}  // namespace
}  // namespace zelvora::e2e
