// The receipt of a completed installation: for everything its steps set up,
// what the host showed for it when the installation completed, kept as JSON
// in root's state directory. It is taken from the rows of the whole sequence
// and from the host, never from what one run did, so a resumed installation's
// receipt equals an uninterrupted one's. A secret file's digest is kept (the
// file is root's alone), its value never.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "install/node_facts.h"
#include "install/node_state.h"
#include "install/sequence_runner.h"

namespace zelvora::install {

// Raised when the receipt's layout changes in a way an older reader would misread.
inline constexpr int kReceiptFormat = 1;

struct ReceiptItem {
  ItemKind kind = ItemKind::kFile;
  std::string name{};
  FileContent content = FileContent::kHashed;
  Facts facts{};
  // Why the item's facts could not be read when the installation completed
  // (a database server that did not answer); empty when they were.
  std::string unread{};

  // "file /etc/my.cnf", "kernel parameter net.ipv4.ip_forward"
  std::string What() const;
  bool operator==(const ReceiptItem&) const = default;
};

struct Receipt {
  int format = kReceiptFormat;
  std::string profile{};
  std::string installer_version{};
  std::vector<ReceiptItem> items{};
  bool operator==(const Receipt&) const = default;
};

// What the steps set up, each thing once in the order of the rows, with its
// facts as the host shows them now; a thing the host does not have (a file a
// step may leave out, a package skipped by the operator's marker) stays out.
// A database item whose server does not answer now (a resumed installation
// after the host's restart, the server not started again) is kept without
// facts, with the reason: -verify cannot check it, and the rest of the
// receipt is kept all the same.
Result<Receipt> TakeReceipt(std::span<const SequenceStep> steps, NodeState& state,
                            std::string_view profile, std::string_view installer_version);

std::string ReceiptText(const Receipt& receipt);
// Fails with "<shown> is not a receipt: <why>" on anything else (a torn file among it).
Result<Receipt> ParseReceipt(std::string_view text, std::string_view shown);

// Replaces the receipt at path whole: root's, 0600, on the disk before this returns.
Status KeepReceipt(const std::string& path, const Receipt& receipt);

// Reads the receipt at path as root's own state: its directory root's alone,
// the file a regular one of root's with one link, not a symbolic link. A
// missing receipt fails with kind kNotExist.
Result<Receipt> ReadReceipt(const std::string& path);

}  // namespace zelvora::install
