// The completion reports: the last output of a successful installation,
// telling the operator how to register a new hypervisor with a master, or how
// to reach and log in to a new panel. The sequence runner prints them on
// standard output and keeps them in a root-only file; they are never logged:
// the KVM report carries the node's key.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvora::install {

// The reports' texts, exactly as printed: a KVM virtualization node's with its
// identifier and key, a management node's for its address ("192.0.2.10").
std::string KvmReportText(std::string_view auth_id, std::string_view auth_key);
std::string MnReportText(std::string_view mn_ip_text);

// What a report shows, field by field, for a program that reads it: a KVM
// virtualization node's (auth_id set) or a management node's (mn_ip_text set).
using ReportFields = std::vector<std::pair<std::string, std::string>>;
ReportFields CompletionFields(std::string_view auth_id, std::string_view auth_key,
                              std::string_view mn_ip_text);

}  // namespace zelvora::install
