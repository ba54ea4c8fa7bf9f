// The panel's database credentials file: one line "db:user:password:localhost:key"
// followed by a line feed, which the panel reads and the installer reads back
// to connect as the panel's account.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvora::db {

inline constexpr std::string_view kCredentialsDir = "/usr/local/zelvora/includes/";
inline constexpr std::string_view kCredentialsFile = "/usr/local/zelvora/includes/zelvora.conf";

// Lengths of the generated values, all letters and digits.
inline constexpr int kUserLength = 15;
inline constexpr int kPasswordLength = 30;
inline constexpr int kDbNameLength = 15;
inline constexpr int kEncLength = 50;

// Who connects to which database. An empty password is none (root's first
// login over the socket).
struct Credentials {
  std::string user;
  std::string database;
  std::string password;
};

// The line the file holds, without its line feed.
std::string CredentialsLine(std::string_view db_name, std::string_view user,
                            std::string_view password, std::string_view enc);

// True when some final part of the line has the five-field form (the check is
// anchored at the end only, so characters in front do not make it fail).
bool IsValidCredentialsLine(std::string_view line);

// The password and key of a line that passes IsValidCredentialsLine, taken
// from its final five fields: what must be masked when the line is shown.
std::vector<std::string> CredentialsLineSecrets(std::string_view line);

// Reads line 0 of the credentials file below `root` ("" on a real host): user
// name, database name and password.
Result<Credentials> DbGetCredentials(std::string_view root = "");
Result<Credentials> DbGetCredentialsFrom(const std::string& path);

}  // namespace zelvora::db
