/*
 * Compares the two closing reports, for the KVM node and the management node, with complete
 * expected texts, so a changed space or blank line fails the test.
 */
#include "install/reports.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "settings/build_settings.h"

namespace zelvora::install {
namespace {

// Both values are 50 characters long but differ from the first one on, so swapping the ID and the
// password in the report would be noticed.
constexpr std::string_view kAuthId = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
constexpr std::string_view kAuthKey = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

// The host of the link comes from the build settings, so the expectation follows a change there.
// The %2B sequences pass through fmt untouched, as it treats only braces specially.
std::string ExpectedKvmReport() {
  return fmt::format(
      "\n"
      "Installation has been completed. Installation log: /var/log/zelvora/installer.log\n"
      "\n"
      "Add this hypervisor to your Zelvora master using the following details: \n"
      "\n"
      "ID Key: ..........  {}\n"
      "ID Password: .....  {}\n"
      "\n"
      "IMPORTANT! You have to setup a network bridge before you can use KVM on this server\n"
      "Please see the following link: "
      "https://{}/Bridge%2Bconfiguration%2Bfor%2BKVM%2BSlave.html\n"
      "\n",
      kAuthId, kAuthKey, settings::kDocsHost);
}

// The address is spelled out three times and must equal the argument given to MnReportText in the
// test below.
std::string ExpectedMnReport() {
  return fmt::format(
      "\n"
      " Installation has been completed. Installation log: /var/log/zelvora/installer.log\n"
      "\n"
      " Zelvora UI Login Information:: \n"
      "\n"
      " Admin Area Standard Port (SSL) .... : https://192.0.2.10/admincp\n"
      " Admin Area Custom Port (SSL) ...... : https://192.0.2.10:5656/admincp\n"
      " Client Area Custom Port (SSL) ..... : https://192.0.2.10:5656\n"
      " Admin Username ...... : {}\n"
      " Admin Password ...... : {}\n"
      "\n"
      " It is advised that you change the default admin password on your first login\n"
      "\n"
      " To generate a free signed SSL certificate for your domain using the Lets Encrypt "
      "service,\n"
      " run the following: /usr/local/zlvstack/letsencrypt/letsencrypt -i\n"
      " The domain name must already resolve to the servers IP-address\n"
      "\n"
      " Thank you for choosing Zelvora\n"
      "\n",
      settings::kAdminUsername, settings::kAdminPassword);
}

TEST(ReportsTest, ExactTexts) {
  EXPECT_EQ(KvmReportText(kAuthId, kAuthKey), ExpectedKvmReport());
  EXPECT_EQ(MnReportText("192.0.2.10"), ExpectedMnReport());
}

}  // namespace
}  // namespace zelvora::install
