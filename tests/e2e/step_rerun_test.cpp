// Every step of an AlmaLinux 8 compute node's and management node's
// installation run again on the host the complete installation left, and after
// a stop in its middle (support/step_rerun.h); the same with the real package
// manager is in real_dnf_test.cpp.
#include "support/step_rerun.h"

#include "e2e_test.h"

namespace zelvora::e2e {
namespace {

class StepRerunTest : public E2eTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StepRerunTest, EachStepRunAgainLeavesTheHostAsOneRunLeftIt) {
  ExpectEveryStepRunsAgainAsOnce(host_, GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Sequences, StepRerunTest,
                         ::testing::Values("almalinux-8-sn-kvm", "almalinux-8-mn"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace zelvora::e2e
