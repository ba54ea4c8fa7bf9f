/*
 * Checks the texts the entry code shows an operator: the banner, the report on an unknown profile
 * name and the menu's entries. The profiles come from the install table itself, and each display
 * name is followed back to its profile, as a menu answer has to be.
 */
#include "entry/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/profiles.h"

namespace zelvora::entry {
namespace {

TEST(EntryTest, Banner) {
  EXPECT_EQ(BannerText("1.2.3"), "Zelvora Installer V1.2.3\n");
  EXPECT_EQ(BannerText(""), "Zelvora Installer V\n");
}

TEST(EntryTest, IncorrectProfileNameReport) {
  // Every profile of the table, in its order, one a line.
  std::string listed;
  // Built from the table, so a new profile needs no change here.
  for (const install::OsProfile& p : install::SupportedOsProfiles()) {
    listed += p.profile_tech_name + "\n";
  }
  EXPECT_EQ(IncorrectProfileNameReport("foo"),
            "Incorrect profile name: foo\n"
            "Available profiles:\n" +
                listed);
  // The name is shown as given, not quoted.
  EXPECT_EQ(IncorrectProfileNameReport("a b\"c").substr(0, 30), "Incorrect profile name: a b\"c\n");
}

TEST(EntryTest, MenuFollowsTheTableOrderOfTheHostsProfiles) {
  struct Case {
    const char* os_name;
    std::vector<std::string> entries;
  };
  // The order differs between systems: AlmaLinux lists the KVM node first, CentOS Stream the
  // management node.
  const Case cases[] = {
      {"AlmaLinux", {"KVM virtualization node", "Management node", "Quit"}},
      {"CentOS Stream", {"Management node", "KVM virtualization node", "Quit"}},
      {"CentOS Linux", {"KVM virtualization node", "Quit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os_name);
    const auto current = install::GetCurrentOsProfiles(c.os_name, "8.6");
    // The loop below dereferences `current`, so the case must stop here without a value.
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(MenuEntries(*current), c.entries);
    for (const install::OsProfile& p : *current) {
      const install::OsProfile* found = FindProfileByDisplayName(*current, p.profile_display_name);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->profile_tech_name, p.profile_tech_name);
    }
    // "Quit" is a menu entry without a profile behind it, so the lookup gives null.
    EXPECT_EQ(FindProfileByDisplayName(*current, "Quit"), nullptr);
  }
}

}  // namespace
}  // namespace zelvora::entry
