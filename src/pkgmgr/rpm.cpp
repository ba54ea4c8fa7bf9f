/*
 * Asks rpm for the installed packages as JSON-shaped text and turns that into RpmPackage values.
 * RpmList runs the query and hands its output to ParseRpmOutput, which wraps it into an array,
 * parses it and converts the elements; PackageIsInstalled scans the resulting list by name. A
 * failed query, malformed text and an empty list all reach the caller as errors, so none of them
 * can pass for "not installed".
 */
#include "pkgmgr/rpm.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace zelvora::pkgmgr {
namespace {

// One JSON object per package; rpm puts nothing between packages but the comma.
constexpr std::string_view kRpmQueryFormat =
    R"(\{"name": "%{NAME}", "version": "%{VERSION}", "release": "%{RELEASE}", "arch": "%{ARCH}"\})";
constexpr std::string_view kCommaSuffix = ",";
static_assert(kRpmQueryFormat.size() == 90);

constexpr std::string_view kListFailed = "failed to get list of rpm packages";

// The first JSON value of text; whatever follows it is ignored.
nlohmann::json ReadFirstValue(const std::string& text) {
  std::istringstream in(text);
  nlohmann::json value;
  in >> value;
  return value;
}

// A missing key or a null yields an empty string; any other non-string, such as a number, fails
// with its JSON type and the key.
Result<std::string> StringField(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    return Fail(fmt::format("json: cannot unmarshal {} into RpmPackage.{} of type string",
                            it->type_name(), key));
  }
  return it->get<std::string>();
}

Result<std::vector<RpmPackage>> ToPackages(const nlohmann::json& value) {
  if (!value.is_array()) {
    return Fail(
        fmt::format("json: cannot unmarshal {} into a list of RpmPackage", value.type_name()));
  }
  std::vector<RpmPackage> packages;
  for (const nlohmann::json& item : value) {
    if (item.is_null()) {
      // A null element still counts as a package, with all four fields empty.
      packages.emplace_back();
      continue;
    }
    if (!item.is_object()) {
      return Fail(fmt::format("json: cannot unmarshal {} into RpmPackage", item.type_name()));
    }
    RpmPackage package;
    // Fields and keys are paired by index, so both arrays must keep the same order and match the
    // loop bound.
    std::string* fields[] = {&package.name, &package.version, &package.release, &package.arch};
    const char* keys[] = {"name", "version", "release", "arch"};
    for (int i = 0; i < 4; ++i) {
      auto text = StringField(item, keys[i]);
      if (!text) return Fail(text.error());
      *fields[i] = std::move(*text);
    }
    packages.push_back(std::move(package));
  }
  return packages;
}

}  // namespace

Result<std::vector<RpmPackage>> ParseRpmOutput(std::string_view output) {
  // The query format ends each object with a comma, which JSON forbids before the closing bracket:
  // "{a},{b}," becomes "[{a},{b}]". Empty output becomes "[]" and ends in the zero-packages error.
  if (!output.empty() && output.back() == ',') output.remove_suffix(1);
  const std::string bracketed = fmt::format("[{}]", output);
  Result<std::vector<RpmPackage>> packages;
  // The JSON library throws on malformed text; catching it here keeps failures inside Result.
  try {
    packages = ToPackages(ReadFirstValue(bracketed));
  } catch (const nlohmann::json::exception& e) {
    packages = Fail(e.what());
  }
  if (!packages) {
    return Fail(fmt::format("{} {}: {}", kListFailed, bracketed, packages.error().message()));
  }
  if (packages->empty()) {
    return Fail(fmt::format("{}: zero packages returned from rpm", kListFailed));
  }
  return packages;
}

Result<std::vector<RpmPackage>> RpmList(proc::Runner& runner) {
  const std::string format = std::string(kRpmQueryFormat) + std::string(kCommaSuffix);
  auto output = runner.Run({.program = "rpm", .args = {"-qa", "--qf", format}}).output;
  if (!output) return WrapFail(kListFailed, output.error());
  return ParseRpmOutput(*output);
}

Result<bool> PackageIsInstalled(proc::Runner& runner, std::string_view name) {
  auto packages = RpmList(runner);
  if (!packages) return Fail(packages.error());
  for (const RpmPackage& package : *packages) {
    if (package.name == name) return true;
  }
  return false;
}

}  // namespace zelvora::pkgmgr
