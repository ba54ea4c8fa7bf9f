/*
 * Compares a host with the receipt of its installation and words the differences for an operator.
 * CheckNode reads each item again through HostFacts and turns the answer into findings: an error
 * becomes unchecked, no facts becomes missing, and facts go to Compare, which adds one finding for
 * each that differs. Count, Drifted and Summary are worked out from that list whenever they are
 * called.
 */
#include "install/node_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace zelvora::install {
namespace {

constexpr std::string_view kTypeFact = "type";
constexpr std::string_view kDigestFact = "sha256";
constexpr std::string_view kAbsent = "(none)";

// Returns a view into facts or of the constant, so facts must outlive the result. A fact that is
// absent reads as "(none)" and can be compared and printed like any other value.
std::string_view ValueOr(const Facts& facts, std::string_view fact) {
  const auto at = facts.find(fact);
  return at == facts.end() ? kAbsent : std::string_view(at->second);
}

// A different type makes the other facts meaningless: only it is told.
void Compare(const ReceiptItem& item, const Facts& found, std::vector<Finding>& findings) {
  const std::string what = item.What();
  if (item.facts.contains(kTypeFact) &&
      ValueOr(found, kTypeFact) != ValueOr(item.facts, kTypeFact)) {
    findings.push_back({.kind = FindingKind::kChanged,
                        .what = what,
                        .fact = std::string(kTypeFact),
                        .expected = std::string(ValueOr(item.facts, kTypeFact)),
                        .found = std::string(ValueOr(found, kTypeFact))});
    return;
  }
  // Goes through the receipt's facts only: one that the host has gained since is not reported,
  // while one it has lost shows as "(none)".
  for (const auto& [fact, expected] : item.facts) {
    const std::string_view now = ValueOr(found, fact);
    if (now == expected) continue;
    if (fact == kDigestFact) {
      // Both digests are left out on purpose; Line then says "content differs" instead of printing
      // two long hexadecimal texts.
      findings.push_back({.kind = FindingKind::kChanged, .what = what, .fact = fact});
      continue;
    }
    findings.push_back({.kind = FindingKind::kChanged,
                        .what = what,
                        .fact = fact,
                        .expected = expected,
                        .found = std::string(now)});
  }
}

}  // namespace

std::string_view FindingKindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::kChanged:
      return "CHANGED";
    case FindingKind::kMissing:
      return "MISSING";
    case FindingKind::kUnchecked:
      return "UNCHECKED";
  }
  return {};
}

std::string Finding::Line() const {
  const std::string_view kind_name = FindingKindName(kind);
  switch (kind) {
    case FindingKind::kChanged:
      if (fact == kDigestFact) return fmt::format("{} {}: content differs", kind_name, what);
      return fmt::format("{} {}: {} expected {}, found {}", kind_name, what, fact, expected, found);
    case FindingKind::kMissing:
      return fmt::format("{} {}", kind_name, what);
    case FindingKind::kUnchecked:
      return fmt::format("{} {}: {}", kind_name, what, why);
  }
  return {};
}

bool NodeCheck::Drifted() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.kind != FindingKind::kUnchecked; });
}

NodeCheck::Counts NodeCheck::Count() const {
  // Compare adds a finding for each changed fact, so items are told apart by their text: a file
  // whose mode and owner both differ gives two findings but counts once. The views point into
  // findings, which stays unchanged here.
  std::set<std::string_view> changed;
  Counts counts;
  for (const Finding& f : findings) {
    if (f.kind == FindingKind::kChanged) changed.insert(f.what);
    if (f.kind == FindingKind::kMissing) ++counts.missing;
    if (f.kind == FindingKind::kUnchecked) ++counts.unchecked;
  }
  counts.changed = changed.size();
  return counts;
}

std::string NodeCheck::Summary() const {
  const Counts counts = Count();
  return fmt::format("Checked {} {} of profile {}: {} changed, {} missing, {} unchecked", checked,
                     checked == 1 ? "item" : "items", profile, counts.changed, counts.missing,
                     counts.unchecked);
}

NodeCheck CheckNode(const Receipt& receipt, NodeState& state) {
  NodeCheck check{.profile = receipt.profile, .checked = receipt.items.size()};
  // One reader serves the whole check, because it keeps the package list after the first package
  // item.
  HostFacts host(state);
  for (const ReceiptItem& item : receipt.items) {
    // Without facts from the installation there is nothing to compare with, so the host is not
    // asked. The item still counts in checked.
    if (!item.unread.empty()) {
      check.findings.push_back(
          {.kind = FindingKind::kUnchecked,
           .what = item.What(),
           .why = fmt::format("not read when the installation completed: {}", item.unread)});
      continue;
    }
    // The item's own content rule goes along, so that a file is digested now only where that rule
    // asks for it.
    auto found = host.Read(item.kind, item.name, item.content);
    if (!found) {
      check.findings.push_back(
          {.kind = FindingKind::kUnchecked, .what = item.What(), .why = found.error().message()});
    } else if (!*found) {
      check.findings.push_back({.kind = FindingKind::kMissing, .what = item.What()});
    } else {
      Compare(item, **found, check.findings);
    }
  }
  return check;
}

}  // namespace zelvora::install
