// A tree like the panel's on a host, for tests of what root does among files
// another account controls: the panel's directory, usr/local/zelvora below
// the tree's root as on a host, belongs to the unprivileged account 65534;
// beside it stand a canary file and an empty directory that root owns, which
// nothing planted in the panel's directory may make root change. Tests run
// as root.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace zelvora::testing {

inline constexpr uid_t kAccountUid = 65534;
inline constexpr gid_t kAccountGid = 65534;

class PlantedTree {
 public:
  PlantedTree();

  // The tree's root: the host's "/".
  const std::string& root() const { return root_.path(); }
  // The panel's directory's <rel>, or the directory itself.
  std::string Panel(std::string_view rel = "") const;
  // A root-owned file, mode 0600, outside panel/.
  const std::string& canary() const { return canary_; }
  // A root-owned empty directory outside panel/.
  const std::string& outside() const { return outside_; }

  // Runs fn with the account's ids (on a thread of its own, whose credentials
  // alone change); true when fn returned true.
  bool AsAccount(const std::function<bool()>& fn) const;
  // The canary keeps its content, mode and owner, and the outside directory
  // stays empty.
  void ExpectOutsideUnchanged() const;

 private:
  TempDir root_;
  std::string canary_;
  std::string outside_;
};

}  // namespace zelvora::testing
