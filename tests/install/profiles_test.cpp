/*
 * Pins the table of supported operating systems and the two ways of looking into it. FindProfile
 * takes a profile's technical name and ignores the host, while GetCurrentOsProfiles takes the
 * host's OS name and version and returns the rows that match, or an error quoting both. The tests
 * compare rows by technical name and in table order, so adding or moving a row means changing the
 * expected lists here.
 */
#include "install/profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvora::install {
namespace {

std::vector<std::string> TechNames(const std::vector<OsProfile>& profiles) {
  std::vector<std::string> names;
  for (const OsProfile& p : profiles) names.push_back(p.profile_tech_name);
  return names;
}

TEST(ProfilesTest, TableRowsInOrder) {
  const std::vector<OsProfile>& table = SupportedOsProfiles();
  // Must hold before the loop below, which indexes the two five-entry arrays by row number.
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(TechNames(table), (std::vector<std::string>{"centos-8-sn-kvm", "centos-stream-8-mn",
                                                        "centos-stream-8-sn-kvm",
                                                        "almalinux-8-sn-kvm", "almalinux-8-mn"}));
  const char* names[] = {"CentOS Linux", "CentOS Stream", "CentOS Stream", "AlmaLinux",
                         "AlmaLinux"};
  const char* displays[] = {"KVM virtualization node", "Management node", "KVM virtualization node",
                            "KVM virtualization node", "Management node"};
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].profile_tech_name);
    EXPECT_EQ(table[i].os_name, names[i]);
    EXPECT_EQ(table[i].min_version, "8");
    EXPECT_EQ(table[i].max_version, "8.99");
    EXPECT_EQ(table[i].profile_display_name, displays[i]);
    // Compares two booleans: row 0 must have an end-of-life message, and the rows after it must
    // have none.
    EXPECT_EQ(table[i].eol_message.empty(), i != 0);
  }
  EXPECT_EQ(table[0].eol_message,
            "CentOS 8 has reached End Of Life (EOL) and is not supported for Zelvora "
            "installation. We recommend using Almalinux 8 instead of CentOS 8.");
}

TEST(ProfilesTest, FindProfileLooksInTheWholeTable) {
  // Each row is found by its own name, whatever the host.
  for (const OsProfile& row : SupportedOsProfiles()) {
    // Compares addresses, so the result must point into the table itself and the table must be the
    // same object on each call.
    EXPECT_EQ(FindProfile(row.profile_tech_name), &row) << row.profile_tech_name;
  }
  // Names compare byte for byte, whole.
  for (const char* name :
       {"AlmaLinux-8-mn", "almalinux-8-mn ", " almalinux-8-mn", "almalinux-8", "foo", ""}) {
    EXPECT_EQ(FindProfile(name), nullptr) << name;
  }
}

TEST(ProfilesTest, GetCurrentOsProfiles) {
  struct Case {
    const char* name;
    const char* version;
    std::vector<std::string> want;  // empty: not supported
  };
  // Version parts compare as numbers: 8.10 lies within 8 to 8.99 because 10 is below 99, and 8.100
  // lies outside, although as text it would sort before 8.99. OS names must match exactly,
  // including case, spaces and quotes.
  const Case cases[] = {
      {"AlmaLinux", "8.6", {"almalinux-8-sn-kvm", "almalinux-8-mn"}},
      {"AlmaLinux", "8.10", {"almalinux-8-sn-kvm", "almalinux-8-mn"}},
      {"CentOS Stream", "8", {"centos-stream-8-mn", "centos-stream-8-sn-kvm"}},
      {"CentOS Linux", "8", {"centos-8-sn-kvm"}},
      {"CentOS Linux", "8.5.2111", {"centos-8-sn-kvm"}},
      {"AlmaLinux", "9.2", {}},
      {"AlmaLinux", "7.9", {}},
      {"AlmaLinux", "8.100", {}},
      {"AlmaLinux", "", {}},
      {"almalinux", "8.6", {}},
      {"'AlmaLinux'", "8.6", {}},
      {" AlmaLinux", "8.6", {}},
      {"AlmaLinux ", "8.6", {}},
      {"", "8.6", {}},
      {"", "", {}},
      {"Debian GNU/Linux", "12", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.version);
    const Result<std::vector<OsProfile>> got = GetCurrentOsProfiles(c.name, c.version);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      // An error holds no list to compare; its wording is checked in the next test.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(TechNames(*got), c.want);
  }
}

TEST(ProfilesTest, NotSupportedMessageQuotesNameAndVersion) {
  struct Case {
    const char* name;
    const char* version;
    const char* message;
  };
  // The last case shows the escaping: a quote, a line feed and a tab come out as backslash
  // sequences, so the message stays on one line.
  const Case cases[] = {
      {"AlmaLinux", "9.2", "the current OS version is not supported: \"AlmaLinux\" \"9.2\""},
      {"", "", "the current OS version is not supported: \"\" \"\""},
      {"Deb\"ian\n", "1\t2",
       "the current OS version is not supported: \"Deb\\\"ian\\n\" \"1\\t2\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Result<std::vector<OsProfile>> got = GetCurrentOsProfiles(c.name, c.version);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
}  // namespace zelvora::install
