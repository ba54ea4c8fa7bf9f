/*
 * Builds the completion report in two forms, text for the operator and named fields for a program,
 * and returns both without printing anything. The two forms draw on the same settings and
 * arguments but are written out separately, so a changed address or port has to be changed in
 * both.
 */
#include "install/reports.h"

#include <fmt/format.h>

#include "logger/logger.h"
#include "settings/build_settings.h"

namespace zelvora::install {
namespace {

// The documentation page on bridge configuration; the percent signs belong to
// the page's name.
constexpr std::string_view kBridgeDocPath = "/Bridge%2Bconfiguration%2Bfor%2BKVM%2BSlave.html";

}  // namespace

std::string KvmReportText(std::string_view auth_id, std::string_view auth_key) {
  std::string text = fmt::format("\nInstallation has been completed. Installation log: {}\n\n",
                                 logger::kLogFilePath);
  text += "Add this hypervisor to your Zelvora master using the following details: \n\n";
  text += fmt::format("ID Key: ..........  {}\n", auth_id);
  text += fmt::format("ID Password: .....  {}\n\n", auth_key);
  text += "IMPORTANT! You have to setup a network bridge before you can use KVM on this server\n";
  text += "Please see the following link: ";
  // The path begins with its own slash, so none stands between the placeholders. It is passed as
  // an argument, and fmt gives percent signs no meaning, so the page's name comes out unchanged.
  text += fmt::format("https://{}{}\n\n", settings::kDocsHost, kBridgeDocPath);
  return text;
}

std::string MnReportText(std::string_view mn_ip_text) {
  std::string text = fmt::format("\n Installation has been completed. Installation log: {}\n\n",
                                 logger::kLogFilePath);
  text += " Zelvora UI Login Information:: \n\n";
  text += fmt::format(" Admin Area Standard Port (SSL) .... : https://{}/admincp\n", mn_ip_text);
  text +=
      fmt::format(" Admin Area Custom Port (SSL) ...... : https://{}:5656/admincp\n", mn_ip_text);
  text += fmt::format(" Client Area Custom Port (SSL) ..... : https://{}:5656\n", mn_ip_text);
  // Both values come from the build settings and not from this installation; CompletionFields
  // shows the same pair.
  text += fmt::format(" Admin Username ...... : {}\n", settings::kAdminUsername);
  text += fmt::format(" Admin Password ...... : {}\n\n", settings::kAdminPassword);
  text += " It is advised that you change the default admin password on your first login\n\n";
  text +=
      " To generate a free signed SSL certificate for your domain using the Lets Encrypt "
      "service,\n";
  text += " run the following: /usr/local/zlvstack/letsencrypt/letsencrypt -i\n";
  text += " The domain name must already resolve to the servers IP-address\n\n";
  text += " Thank you for choosing Zelvora\n\n";
  return text;
}

// Which arguments are empty decides the fields: an identifier adds the hypervisor's three, an
// address the panel's five. With both empty only log_file remains. The key is not tested itself,
// so an empty one still appears beside an identifier.
ReportFields CompletionFields(std::string_view auth_id, std::string_view auth_key,
                              std::string_view mn_ip_text) {
  ReportFields fields{{"log_file", std::string(logger::kLogFilePath)}};
  if (!auth_id.empty()) {
    fields.emplace_back("id_key", auth_id);
    fields.emplace_back("id_password", auth_key);
    fields.emplace_back("docs_url",
                        fmt::format("https://{}{}", settings::kDocsHost, kBridgeDocPath));
  }
  if (!mn_ip_text.empty()) {
    fields.emplace_back("admin_url", fmt::format("https://{}/admincp", mn_ip_text));
    fields.emplace_back("admin_url_custom_port",
                        fmt::format("https://{}:5656/admincp", mn_ip_text));
    fields.emplace_back("client_url", fmt::format("https://{}:5656", mn_ip_text));
    fields.emplace_back("admin_username", settings::kAdminUsername);
    fields.emplace_back("admin_password", settings::kAdminPassword);
  }
  return fields;
}

}  // namespace zelvora::install
