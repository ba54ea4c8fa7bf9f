#include "install/reports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "logger/logger.h"
#include "settings/build_settings.h"
#include "support/temp_dir.h"

namespace zelvora::install {
namespace {

using testing::ReadFile;
using testing::TempDir;

constexpr std::string_view kAuthId = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
constexpr std::string_view kAuthKey = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";

// What fn writes to standard output.
std::string CaptureStdout(const std::function<void()>& fn) {
  TempDir dir;
  const std::string path = dir.Join("stdout");
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  fn();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return ReadFile(path);
}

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

TEST(ReportsTest, ExactTextsOnStandardOutputOnly) {
  in_addr mn_ip{};
  ASSERT_EQ(::inet_pton(AF_INET, "192.0.2.10", &mn_ip), 1);
  struct Case {
    const char* name;
    std::function<void()> print;
    std::string want;
  };
  const Case cases[] = {
      {"KVM node", [] { KvmInstallationCompleted(kAuthId, kAuthKey); }, ExpectedKvmReport()},
      {"management node", [&] { MnInstallationCompleted(mn_ip); }, ExpectedMnReport()},
      {"management node, text address", [] { MnInstallationCompleted("192.0.2.10"); },
       ExpectedMnReport()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CaptureStdout(c.print), c.want);
  }
  const std::string log = ReadFile(logger::Get().log_file_path);
  EXPECT_EQ(log.find(kAuthKey), std::string::npos) << "the key never reaches the log";
  EXPECT_EQ(log.find("Installation has been completed"), std::string::npos);
}

}  // namespace
}  // namespace zelvora::install
