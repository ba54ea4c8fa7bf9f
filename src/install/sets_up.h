// What a step sets up on the host, declared beside its row in the sequence
// table: the packages it asks for, the services it enables or starts, the
// files the installer writes itself, the kernel parameters it sets, and
// whether it edits SELinux's configuration or makes the panel's account. The
// receipt of an installation (receipt.h) is taken from these rows and from
// what the host shows for them once the installation completes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zelvora::install {

// How a file's content is kept in the receipt and checked.
enum class FileContent : std::uint8_t {
  kHashed,  // its SHA-256; a change is reported
  kSecret,  // its SHA-256 too, in root's own file; a change is reported without a value
  kPanels,  // not at all: the panel rewrites it as it runs (the DHCP server's configuration)
};

struct SetUpFile {
  std::string_view path{};  // as the host names it; a directory's ends with '/'
  FileContent content = FileContent::kHashed;
};

struct SetsUp {
  std::span<const std::string_view> packages{};
  std::span<const std::string_view> services{};
  std::span<const SetUpFile> files{};
  // Directories whose every entry below, as the panel's archives left them,
  // the panel does not change while it runs (its programs and libraries).
  std::span<const std::string_view> trees{};
  std::span<const std::string_view> kernel_parameters{};
  bool selinux_config = false;  // SELINUX= in the SELinux configuration
  bool panel_account = false;
  // The database server's options in effect, as the panel's account sees them.
  std::span<const std::string_view> database_options{};
  // The panel's database and account (names only) and that the account logs
  // in with the credentials file.
  bool database_login = false;
  // The server's accounts nobody is to log in as: anonymous ones, and root
  // from any host but this one.
  bool database_accounts = false;
};

}  // namespace zelvora::install
