// -verify's check: the host read again, item by item, against the receipt of
// its installation. It runs only queries and changes nothing. Each finding is
// one line an operator reads:
//   CHANGED <what>: <fact> expected <value>, found <value>
//   CHANGED <what>: content differs
//   MISSING <what>
//   UNCHECKED <what>: <why>
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "install/node_state.h"
#include "install/receipt.h"

namespace zelvora::install {

enum class FindingKind : std::uint8_t { kChanged, kMissing, kUnchecked };

// "CHANGED", "MISSING", "UNCHECKED"
std::string_view FindingKindName(FindingKind kind);

struct Finding {
  FindingKind kind = FindingKind::kChanged;
  std::string what{};  // the item: "service crond"
  // A changed fact ("mode"), empty for a missing or unchecked item.
  std::string fact{};
  std::string expected{};  // a secret's or a digest's values stay empty
  std::string found{};
  std::string why{};  // an unchecked item's reason

  std::string Line() const;
  bool operator==(const Finding&) const = default;
};

struct NodeCheck {
  std::string profile{};
  std::size_t checked = 0;  // items of the receipt
  std::vector<Finding> findings{};

  struct Counts {
    std::size_t changed = 0;  // items, however many of their facts changed
    std::size_t missing = 0;
    std::size_t unchecked = 0;
  };
  Counts Count() const;
  // Something changed or went missing (an unchecked item alone is no drift).
  bool Drifted() const;
  // "Checked 41 items of profile InstallOnAlmaLinux8KVM: 2 changed, 1 missing, 0 unchecked"
  std::string Summary() const;
};

NodeCheck CheckNode(const Receipt& receipt, NodeState& state);

}  // namespace zelvora::install
