/*
 * Feeds files of chosen bytes to ReadOsRelease and compares the name, the version and the optional
 * error it returns. Only a failure to open the file sets the error. A line that is too long, or a
 * read that fails, ends the parsing without one, and the fields found up to then stay. The open
 * failures use a missing path and a file without permissions, the latter read in a forked child.
 */
#include "host/os_release.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace zelvora::host {
namespace {

using zelvora::testing::TempDir;

TEST(OsReleaseTest, LineRules) {
  struct Case {
    const char* name;
    std::string content;
    std::string want_name;
    std::string want_version;
  };
  // "NAME=" takes 5 of the 65,535 bytes, leaving 65,530 for the value; one more byte makes the
  // line too long.
  const std::string long_value(65535 - 5, 'x');  // "NAME=" + value: exactly 65,535 bytes
  // Only the text between the first and second equals sign is the value, so "NAME=A\rVERSION_ID=8"
  // is a single line whose value is "A\rVERSION_ID". A carriage return before the line feed is
  // dropped from the value but counts towards the length: 5 + 65,529 + 1 bytes still fit, 5 +
  // 65,530 + 1 do not. After a line that is too long nothing more is read, so version "7" before
  // it is kept and "8" after it is not seen. The binary case passes its length of 28 because it
  // holds NUL bytes.
  const Case cases[] = {
      {"almalinux",
       "NAME=\"AlmaLinux\"\nVERSION=\"8.6 (Sky Tiger)\"\nID=\"almalinux\"\n"
       "VERSION_ID=\"8.6\"\n",
       "AlmaLinux", "8.6"},
      {"empty file", "", "", ""},
      {"no line end at the end", "NAME=CentOS Stream\nVERSION_ID=8", "CentOS Stream", "8"},
      {"crlf", "NAME=\"AlmaLinux\"\r\nVERSION_ID=\"8.6\"\r\n", "AlmaLinux", "8.6"},
      {"cr on the last line without feed", "VERSION_ID=8.6\r", "", "8.6"},
      {"only one cr dropped", "NAME=A\r\r\n", "A\r", ""},
      {"lone cr is no line end", "NAME=A\rVERSION_ID=8\n", "A\rVERSION_ID", ""},
      {"duplicate keys: last wins", "NAME=first\nNAME=second\nVERSION_ID=1\nVERSION_ID=2\n",
       "second", "2"},
      {"value cut at a second equals sign", "VERSION_ID=8=6\n", "", "8"},
      {"every double quote removed", "NAME=\"Alma\"Li\"nux\"\n", "AlmaLinux", ""},
      {"single quotes stay", "NAME='AlmaLinux'\n", "'AlmaLinux'", ""},
      {"backslash and blanks stay", "NAME= A\\\"B \n", " A\\B ", ""},
      {"blank before equals belongs to the key", "NAME = AlmaLinux\n", "", ""},
      {"lower-case key ignored", "name=AlmaLinux\n", "", ""},
      {"comments and blank lines", "# NAME=x\n\n  \nNAME=y\n", "y", ""},
      {"line without equals", "NAME\nVERSION_ID\n", "", ""},
      {"empty value", "NAME=\nVERSION_ID=\"\"\n", "", ""},
      {"binary", std::string("\x00\xff\xfe=\x01\nNAME=\x80\x00x\nVERSION_ID=8\n", 28),
       std::string("\x80\x00x", 3), "8"},
      {"longest line", "NAME=" + long_value + "\nVERSION_ID=8\n", long_value, "8"},
      {"longest line with cr", "NAME=" + long_value.substr(1) + "\r\nVERSION_ID=8\n",
       long_value.substr(1), "8"},
      {"longest last line without feed", "VERSION_ID=8\nNAME=" + long_value, long_value, "8"},
      {"one byte too long ends reading", "VERSION_ID=7\nNAME=" + long_value + "x\nVERSION_ID=8\n",
       "", "7"},
      {"too long with cr ends reading", "NAME=" + long_value + "\r\nVERSION_ID=8\n", "", ""},
      {"too long without feed", "VERSION_ID=8\nNAME=" + long_value + "x", "", "8"},
      {"far too long", "NAME=a\n" + std::string(300000, 'y') + "\nNAME=b\n", "a", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OsReleaseResult got = ReadOsRelease(dir.WriteFile("os-release", c.content));
    // Holds for every case, including those with a line that is too long: a cut-off reading is not
    // reported to the caller.
    EXPECT_FALSE(got.error.has_value());
    EXPECT_EQ(got.release.name, c.want_name);
    EXPECT_EQ(got.release.version_id, c.want_version);
  }
}

TEST(OsReleaseTest, BinaryValueKeepsEmbeddedNul) {
  TempDir dir;
  const OsReleaseResult got =
      ReadOsRelease(dir.WriteFile("os-release", std::string("NAME=a\0b\n", 9)));
  EXPECT_EQ(got.release.name, std::string("a\0b", 3));
}

TEST(OsReleaseTest, MissingFileGivesOpenError) {
  TempDir dir;
  const std::string path = dir.Join("os-release");
  const OsReleaseResult got = ReadOsRelease(path);
  ASSERT_TRUE(got.error.has_value());
  EXPECT_EQ(got.error->message(), "open " + path + ": no such file or directory");
  EXPECT_EQ(got.release.name, "");
  EXPECT_EQ(got.release.version_id, "");
}

// Root reads files whatever their mode, so the read is made by a child that has
// given up root first.
TEST(OsReleaseTest, UnreadableFileGivesOpenError) {
  TempDir dir;
  const std::string path = dir.WriteFile("os-release", "NAME=AlmaLinux\n");
  // Other users must be able to search the directory, so that the refusal comes from the file's
  // own mode 0.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // All three ids are changed, which leaves no saved root id to return to. Status 3 marks a
    // failure to drop root, apart from a wrong result, which gives 1.
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    const OsReleaseResult got = ReadOsRelease(path);
    // A failed expectation in the child would not reach the parent's test result, so the verdict
    // travels as the exit status. Leaving through _exit also skips the destructor of the directory
    // object, which belongs to the parent.
    const bool ok = got.error && got.error->message() == "open " + path + ": permission denied" &&
                    got.release.name.empty();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A read failure before any text arrived ends the reading quietly, leaving
// both fields empty, which then fits no profile.
TEST(OsReleaseTest, ReadFailureWithNothingPendingIsQuiet) {
  TempDir dir;
  // A directory can be opened for reading, but reading from it as a file fails, which puts the
  // failure after the open.
  const OsReleaseResult got = ReadOsRelease(dir.path());
  EXPECT_FALSE(got.error.has_value());
  EXPECT_EQ(got.release.name, "");
  EXPECT_EQ(got.release.version_id, "");
}

TEST(OsReleaseTest, GetOsReleaseReadsTheHostFile) {
  if (::access(kOsReleasePath, R_OK) != 0) GTEST_SKIP() << "this host has no /etc/os-release";
  const OsReleaseResult got = GetOsRelease();
  EXPECT_FALSE(got.error.has_value());
  EXPECT_FALSE(got.release.name.empty());
}

}  // namespace
}  // namespace zelvora::host
