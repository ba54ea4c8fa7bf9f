// Test entry: the installation log of every test goes to a temporary
// directory, never to the host's /var/log/zelvora.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "logger/logger.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  static zelvora::testing::TempDir log_dir;
  zelvora::logger::Options options;
  options.directory = log_dir.path();
  zelvora::logger::UseForTesting(options);
  return RUN_ALL_TESTS();
}
