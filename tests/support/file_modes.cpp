/*
 * Reads the mode with lstat and masks off the file type bits.
 */
#include "support/file_modes.h"

#include <gtest/gtest.h>

namespace zelvora::testing {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace zelvora::testing
