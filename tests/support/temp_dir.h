// A temporary directory removed with everything in it when it goes out of scope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvora::testing {

class TempDir {
 public:
  TempDir();
  // A temporary directory inside `parent` instead of the system's temporary directory.
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with a relative name.
  std::string Join(std::string_view name) const;
  // Writes content to the relative name (parents must exist) and returns the full path.
  std::string WriteFile(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// The names in a directory, sorted, without "." and "..": what a test's
// operation left behind there.
std::vector<std::string> NamesIn(const std::string& dir);

// The whole content of a file, or "<unreadable>" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace zelvora::testing
