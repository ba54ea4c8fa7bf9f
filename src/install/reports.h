// The completion reports: the last output of a successful installation,
// telling the operator how to register a new hypervisor with a master, or how
// to reach and log in to a new panel. They go to standard output only and are
// never logged: the KVM report carries the node's key.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

namespace zelvora::install {

// Prints the KVM virtualization node's report with its identifier and key.
void KvmInstallationCompleted(std::string_view auth_id, std::string_view auth_key);

// Prints the management node's report for its address.
void MnInstallationCompleted(const in_addr& mn_ip);
// The same for an address already in its text form ("192.0.2.10").
void MnInstallationCompleted(std::string_view mn_ip);

// The reports' texts, exactly as printed.
std::string KvmReportText(std::string_view auth_id, std::string_view auth_key);
std::string MnReportText(std::string_view mn_ip_text);

}  // namespace zelvora::install
