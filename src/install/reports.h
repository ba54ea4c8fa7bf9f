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
void kvmInstallationCompleted(std::string_view authId, std::string_view authKey);

// Prints the management node's report for its address.
void mnInstallationCompleted(const in_addr& mnIP);
// The same for an address already in its text form ("192.0.2.10").
void mnInstallationCompleted(std::string_view mnIP);

// The reports' texts, exactly as printed.
std::string KvmReportText(std::string_view authId, std::string_view authKey);
std::string MnReportText(std::string_view mn_ip_text);

}  // namespace zelvora::install
