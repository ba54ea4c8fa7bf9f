/*
 * Checks which release manifests are accepted and what a host remembers of them. The
 * VerifyManifest tests pass in the text, the public key and the time, so expiry can be tried to
 * the second without a server. The FetchManifest tests go through ManifestServer and a serial file
 * on disk: an accepted manifest leaves its serial there, and the next fetch is measured against
 * it. Signing is done with test keys, where release-test.key is the counterpart of the public key
 * in the build settings.
 */
#include "release/manifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>

#include "settings/build_settings.h"
#include "support/http_server.h"
#include "support/signing.h"
#include "support/temp_dir.h"

namespace zelvora::release {
namespace {

using testing::ManifestSpec;
using testing::ReadFile;
using testing::TempDir;

const testing::ManifestEntry kRepo{"/php7/centos/kadrimoor.repo", "[kadrimoor]\n"};
const testing::ManifestEntry kArchive{"/zelvoraphp7/install/a.tar.gz", std::string(300, 'a')};

std::chrono::system_clock::time_point At(std::string_view utc) {
  // Zeroed first, since strptime sets only the fields its format names.
  std::tm tm{};
  ::strptime(std::string(utc).c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // timegm reads the fields as UTC, so the cases near an expiry do not shift with the time zone of
  // the machine.
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

// The signed part of a manifest with one line changed, signed again.
std::string SignedWith(std::string body) {
  // The signature covers the body up to and including its last line feed, but not the signature
  // line. Since the altered body is signed with the release key, a refusal has to come from its
  // content and not from a signature that does not match.
  return body + "signature " +
         testing::SignatureOf(body, testing::TestKeyPath("release-test.key")) + "\n";
}

// Runs each text through VerifyManifest at the case's own time and compares the whole message, so
// a manifest refused for the wrong reason fails the test too.
TEST(VerifyManifestTest, ReadsWhatTheReleaseKeySignedAndRefusesTheRest) {
  const ManifestSpec spec{
      .serial = 42, .expires = "2030-06-30T00:00:00Z", .files = {kRepo, kArchive}};
  const std::string good = testing::SignManifest(spec);
  // The same spec without its signature line. As good begins with these bytes,
  // good.substr(body.size()) is the signature line alone, which one case puts behind a body with
  // serial 43.
  const std::string body = testing::ManifestBody(spec);
  const std::string head = "zelvora-release-manifest-v1\nserial 42\nexpires 2030-06-30T00:00:00Z\n";
  struct Case {
    const char* name;
    std::string text;
    std::string now;
    std::string reason;  // empty: accepted
  };
  // The first two cases fix the boundary: an expiry of 00:00:00 still passes at 23:59:59 the day
  // before and is refused at 00:00:00 itself. The year 9999 guards against overflow: where
  // system_clock counts nanoseconds in 64 bits, as in libstdc++, its range ends in 2262, so such
  // an expiry cannot be converted to its time_point and still compare as later than now.
  const Case cases[] = {
      {"signed with the release key", good, "2030-06-29T23:59:59Z", ""},
      {"expired", good, "2030-06-30T00:00:00Z", "expired at 2030-06-30T00:00:00Z"},
      {"expiring in the year 9999",
       testing::SignManifest(
           {.serial = 42, .expires = "9999-12-31T23:59:59Z", .files = {kRepo, kArchive}}),
       "2026-01-01T00:00:00Z", ""},
      {"signed with another key", testing::SignManifest(spec, "other-test.key"),
       "2026-01-01T00:00:00Z", "signature does not match"},
      {"changed after signing",
       testing::ManifestBody({.serial = 43, .expires = spec.expires, .files = spec.files}) +
           good.substr(body.size()),
       "2026-01-01T00:00:00Z", "signature does not match"},
      {"signature line missing", body, "2026-01-01T00:00:00Z",
       "malformed manifest: its last line is not its signature"},
      {"no line feed at its end", good.substr(0, good.size() - 1), "2026-01-01T00:00:00Z",
       "malformed manifest: no line feed at its end"},
      {"empty", "", "2026-01-01T00:00:00Z", "malformed manifest: no line feed at its end"},
      {"malformed signature", body + "signature AAAA\n", "2026-01-01T00:00:00Z",
       "malformed signature"},
      {"another form", SignedWith("zelvora-release-manifest-v2\nserial 42\n"),
       "2026-01-01T00:00:00Z", "malformed manifest: line 1: not zelvora-release-manifest-v1"},
      {"two serials", SignedWith(head + "serial 43\n"), "2026-01-01T00:00:00Z",
       "malformed manifest: line 4: a serial must be one whole number, given once"},
      {"serial with a leading zero",
       SignedWith("zelvora-release-manifest-v1\nserial 042\nexpires 2030-06-30T00:00:00Z\n"),
       "2026-01-01T00:00:00Z",
       "malformed manifest: line 2: a serial must be one whole number, given once"},
      {"no serial", SignedWith("zelvora-release-manifest-v1\nexpires 2030-06-30T00:00:00Z\n"),
       "2026-01-01T00:00:00Z", "malformed manifest: no serial"},
      {"no expiry", SignedWith("zelvora-release-manifest-v1\nserial 42\n"), "2026-01-01T00:00:00Z",
       "malformed manifest: no expiry time"},
      {"a day that does not exist",
       SignedWith("zelvora-release-manifest-v1\nserial 42\nexpires 2030-02-30T00:00:00Z\n"),
       "2026-01-01T00:00:00Z",
       "malformed manifest: line 3: the expiry must be one time in UTC such as "
       "2026-06-30T00:00:00Z"},
      {"a local time", SignedWith("zelvora-release-manifest-v1\nserial 42\nexpires 2030-06-30\n"),
       "2026-01-01T00:00:00Z",
       "malformed manifest: line 3: the expiry must be one time in UTC such as "
       "2026-06-30T00:00:00Z"},
      {"digest in capitals", SignedWith(head + "file /a 3 " + std::string(64, 'A') + "\n"),
       "2026-01-01T00:00:00Z",
       "malformed manifest: line 4: a file is its URL path, its size and its SHA-256 digest in "
       "hex"},
      {"relative path", SignedWith(head + "file a 3 " + std::string(64, 'a') + "\n"),
       "2026-01-01T00:00:00Z",
       "malformed manifest: line 4: a file is its URL path, its size and its SHA-256 digest in "
       "hex"},
      {"a file listed twice",
       SignedWith(head + "file /a 3 " + std::string(64, 'a') + "\nfile /a 4 " +
                  std::string(64, 'b') + "\n"),
       "2026-01-01T00:00:00Z", "malformed manifest: line 5: a file listed twice"},
      {"an unknown line", SignedWith(head + "mirror http://elsewhere/\n"), "2026-01-01T00:00:00Z",
       "malformed manifest: line 4: not a line of a manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest =
        VerifyManifest("release manifest \"m\"", c.text, settings::kReleasePublicKey, At(c.now));
    if (!c.reason.empty()) {
      ASSERT_FALSE(manifest);
      EXPECT_EQ(manifest.error().message(),
                fmt::format("failed to verify release manifest \"m\": {}", c.reason));
      // Callers can tell a refusal by its kind; malformed, expired and wrongly signed manifests
      // share this one.
      EXPECT_TRUE(manifest.error().Is(ErrorKind::kVerification));
      continue;
    }
    ASSERT_TRUE(manifest) << manifest.error().message();
    // Both accepted cases carry serial 42 and the same two files, so one set of checks serves
    // them.
    EXPECT_EQ(manifest->serial, 42u);
    ASSERT_EQ(manifest->files.size(), 2u);
    const ManifestFile* repo = manifest->Find(kRepo.path);
    ASSERT_NE(repo, nullptr);
    EXPECT_EQ(repo->size, kRepo.content.size());
    // The digest is held as 32 raw bytes, decoded from the 64 hex digits of the manifest line.
    EXPECT_EQ(repo->sha256.size(), 32u);
    EXPECT_EQ(manifest->Find("/zelvoraphp7/install/b.tar.gz"), nullptr);
  }
}

// The commands of docs/release-signing.md make a manifest this check accepts.
TEST(VerifyManifestTest, ManifestMadeWithTheOpensslProgram) {
  TempDir dir;
  const std::string file = dir.WriteFile("kadrimoor.repo", kRepo.content);
  const std::string digest = dir.Join("digest");
  // With -r the output starts with the digest in hex, followed by the file name, which is why the
  // first 64 characters are taken below.
  ASSERT_TRUE(testing::RunProgram({"openssl", "dgst", "-sha256", "-r", "-out", digest, file}));
  // printf 'file %s %s %s\n' "$path" "$(stat -c %s "$f")" "$(sha256sum < "$f" | cut -d' ' -f1)"
  const std::string body = dir.WriteFile(
      "manifest.body",
      fmt::format("zelvora-release-manifest-v1\nserial 7\nexpires 2099-01-01T00:00:00Z\n"
                  "file {} {} {}\n",
                  kRepo.path, kRepo.content.size(), ReadFile(digest).substr(0, 64)));
  const std::string raw = dir.Join("signature.bin");
  // With -rawin openssl is given the body itself and not a digest made beforehand. The body file
  // must not change after this, as its exact bytes are what is signed.
  ASSERT_TRUE(
      testing::RunProgram({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                           testing::TestKeyPath("release-test.key"), "-in", body, "-out", raw}));
  const std::string bytes = ReadFile(raw);
  // Base64 turns every 3 bytes begun into 4 characters, and EVP_EncodeBlock adds a NUL: a
  // signature of 64 bytes gives 22 * 4 = 88 characters, 89 with the NUL. The returned n leaves the
  // NUL out, so the string is built from n characters.
  unsigned char text[89];
  const int n = EVP_EncodeBlock(text, reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  const std::string manifest =
      ReadFile(body) + "signature " +
      std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n)) + "\n";
  // The real clock is used here, hence the expiry in 2099.
  auto read = VerifyManifest("release manifest \"m\"", manifest, settings::kReleasePublicKey,
                             std::chrono::system_clock::now());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->serial, 7u);
}

// Serves whatever manifest the case puts in `served` (none: 404).
class ManifestServer {
 public:
  ManifestServer()
      : server_([this](const testing::HttpRequest&, testing::HttpConnection& c) {
          // Serve may replace the text while the server answers a request, so both sides take the
          // lock.
          std::lock_guard lock(mu_);
          c.Write(served_.empty() ? testing::HttpResponse(404, "Not Found", "")
                                  : testing::HttpResponse(200, "OK", served_));
        }) {}
  void Serve(std::string text) {
    std::lock_guard lock(mu_);
    served_ = std::move(text);
  }
  std::string Url() const { return server_.Url("/zelvoraphp7/release.manifest"); }

 private:
  std::mutex mu_;
  std::string served_;
  // Declared last so that the mutex and the text exist before the server can call the handler, and
  // the server is destroyed before them.
  testing::HttpServer server_;
};

// One host over several installations: each manifest accepted keeps its
// serial, and no manifest below the last serial accepted passes again,
// however validly it was signed.
TEST(FetchManifestTest, NoOlderReleaseComesBack) {
  TempDir state;
  // Starts with a directory only its owner can enter, the condition the next test breaks on
  // purpose.
  ASSERT_EQ(::chmod(state.path().c_str(), 0700), 0);
  const std::string serial_file = state.Join("release-serial");
  ManifestServer server;
  const ManifestSource source{server.Url(), serial_file};
  struct Step {
    const char* name;
    std::string served;  // empty: none
    std::string reason;  // empty: accepted
    std::string kept;    // the serial file afterwards
  };
  // The expiry is left at the spec's default, which has to lie in the future, since FetchManifest
  // is not passed a time.
  const auto manifest = [](std::uint64_t serial) {
    return testing::SignManifest({.serial = serial, .files = {kRepo}});
  };
  // The steps share one serial file, so their order matters. The record goes 5, 5, 7: an equal
  // serial passes, which lets the same release be installed again, and 6 is then refused because 6
  // < 7. The expired manifest has serial 8, yet the file stays at 7; were a refused manifest
  // recorded, it would shut out the valid release 7 afterwards.
  const Step steps[] = {
      {"first release", manifest(5), "", "5\n"},
      {"the same again", manifest(5), "", "5\n"},
      {"a newer one", manifest(7), "", "7\n"},
      {"an older one", manifest(6), "serial 6 is below 7, the last serial this host accepted",
       "7\n"},
      {"none", "", "no manifest: failed to download file from url \"URL\", response status: 404",
       "7\n"},
      {"expired",
       testing::SignManifest({.serial = 8, .expires = "2001-01-01T00:00:00Z", .files = {kRepo}}),
       "expired at 2001-01-01T00:00:00Z", "7\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    server.Serve(s.served);
    auto fetched = FetchManifest(source, testing::QuietDownloadOptions());
    if (s.reason.empty()) {
      ASSERT_TRUE(fetched) << fetched.error().message();
    } else {
      ASSERT_FALSE(fetched);
      std::string reason = s.reason;
      // The server's address is known only at run time, so the table holds a placeholder of 3
      // characters that is replaced here.
      if (const auto at = reason.find("URL"); at != std::string::npos) {
        reason.replace(at, 3, server.Url());
      }
      EXPECT_EQ(fetched.error().message(),
                fmt::format("failed to verify release manifest \"{}\": {}", server.Url(), reason));
      EXPECT_TRUE(fetched.error().Is(ErrorKind::kVerification));
    }
    // Checked after refusals as well, as a failed fetch must leave the record as it was.
    EXPECT_EQ(ReadFile(serial_file), s.kept);
    struct stat st {};
    ASSERT_EQ(::stat(serial_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// The serial is kept where only root may write: a state directory or serial
// file that is not root's alone is no record to go by.
TEST(FetchManifestTest, ARecordThatIsNotRootsIsRefused) {
  ManifestServer server;
  // This manifest is valid for a host without a record, so a refusal below comes from what the
  // case planted.
  server.Serve(testing::SignManifest({.serial = 5, .files = {kRepo}}));
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> plant;
    std::string error;  // STATE stands for the state directory
  };
  // The linked file holds 1, a valid serial below 5, so following the link would let the manifest
  // pass; the error shows that the link itself is refused. The directory open to others is no
  // error: the fetch succeeds and tightens its mode.
  const Case cases[] = {
      {"a link at the serial file",
       [](const TempDir& d) {
         ::symlink(d.WriteFile("elsewhere", "1\n").c_str(), d.Join("state/release-serial").c_str());
       },
       "STATE/release-serial is not a regular file owned by root"},
      {"no serial in the file",
       [](const TempDir& d) { d.WriteFile("state/release-serial", "x\n"); },
       "STATE/release-serial holds no release serial"},
      {"a state directory others may write to",
       [](const TempDir& d) { ::chmod(d.Join("state").c_str(), 0777); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that a serial kept by one cannot affect another.
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.Join("state").c_str(), 0700), 0);
    // Has to follow the mkdir, since the cases write into the state directory or change its mode.
    c.plant(dir);
    auto fetched = FetchManifest({server.Url(), dir.Join("state/release-serial")},
                                 testing::QuietDownloadOptions());
    std::string error = c.error;
    if (const auto at = error.find("STATE"); at != std::string::npos) {
      error.replace(at, 5, dir.Join("state"));
    }
    // One comparison covers both outcomes: success counts as an empty message, so an unexpected
    // error is printed in full.
    EXPECT_EQ(fetched ? "" : fetched.error().message(), error);
    if (fetched) {
      struct stat st {};
      ASSERT_EQ(::stat(dir.Join("state").c_str(), &st), 0);
      // The case set 0777 before the fetch, so 0700 here can only be the work of FetchManifest;
      // the other cases do not get this far.
      EXPECT_EQ(st.st_mode & 07777, 0700u) << "made root's alone";
    }
  }
}

}  // namespace
}  // namespace zelvora::release
