// libFuzzer target: ParseRpmOutput on arbitrary output of `rpm -qa --qf` must
// not crash or throw; what it accepts is a non-empty list that reads back the
// same when printed again in the query's format.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "pkgmgr/rpm.h"

namespace {

using zelvora::pkgmgr::RpmPackage;

// The package as rpm prints it with the installer's query format, each value
// a JSON string.
std::string Printed(const RpmPackage& p) {
  auto s = [](const std::string& v) { return nlohmann::json(v).dump(); };
  return "{\"name\": " + s(p.name) + ", \"version\": " + s(p.version) +
         ", \"release\": " + s(p.release) + ", \"arch\": " + s(p.arch) + "},";
}

bool Same(const RpmPackage& a, const RpmPackage& b) {
  return a.name == b.name && a.version == b.version && a.release == b.release && a.arch == b.arch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto packages = zelvora::pkgmgr::ParseRpmOutput(text);
  if (!packages) {
    if (!packages.error().message().starts_with("failed to get list of rpm packages")) {
      zelvora::fuzz::Broken("unexpected message", packages.error().message());
    }
    return 0;
  }
  if (packages->empty()) zelvora::fuzz::Broken("accepted an empty list", text);
  std::string again;
  for (const RpmPackage& p : *packages) again += Printed(p);
  auto reread = zelvora::pkgmgr::ParseRpmOutput(again);
  if (!reread) zelvora::fuzz::Broken("printed list not read back", reread.error().message());
  if (reread->size() != packages->size()) zelvora::fuzz::Broken("count differs", again);
  for (std::size_t i = 0; i < packages->size(); ++i) {
    if (!Same((*packages)[i], (*reread)[i])) zelvora::fuzz::Broken("package differs", again);
  }
  return 0;
}
