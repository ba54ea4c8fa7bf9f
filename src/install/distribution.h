// What sets one distribution's installation apart from another's: the data
// its steps read, carried by the profile's sequence, and the names of the steps
// that carry the distribution in them.
#pragma once

#include <span>
#include <string_view>

namespace zelvora::install {

struct Distribution {
  // The system repositories step's name ("InstallSystemRepositoriesAlmaLinux8")
  // and the OS's repository package it installs with EPEL's.
  std::string_view repositories_step{};
  std::string_view repositories_package{};
  // A compute node's KVM package step's name ("InstallKVMDependenciesAlmaLinux")
  // and its package set, in the order dnf is given it.
  std::string_view kvm_packages_step{};
  std::span<const std::string_view> kvm_packages{};
  // Where a compute node's libguestfs packages come from: empty, the
  // advanced-virtualization repository, set up before the KVM packages;
  // otherwise the name of the step that sets up the libguestfs repository
  // after them ("InstallLibguestfsAlmaLinux").
  std::string_view guestfs_step{};
};

}  // namespace zelvora::install
