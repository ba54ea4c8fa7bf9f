// Base of the end-to-end cases: a fresh simulated host per case, skipped with a
// clear message where the simulated host cannot run.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/sim_host.h"

namespace zelvora::e2e {

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = SimHost::Unavailable();
    if (!why.empty()) GTEST_SKIP() << "end-to-end case skipped: " << why;
  }

  SimHost host_;
};

// The terminal form of a log line's level and time: "\x1b[36mINFO\x1b[0m[2026-12-15 04:00:00] ".
inline constexpr const char* kTerminalInfoPrefix = R"(\x1b\[36mINFO\x1b\[0m\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )";

}  // namespace zelvora::e2e
