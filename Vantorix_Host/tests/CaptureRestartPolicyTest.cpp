#include <gtest/gtest.h>

#include "Vantorix_Host/CaptureRestartPolicy.hpp"

namespace kx {
namespace {

struct StopCase {
    const char* name;
    std::vector<std::int64_t> stopsAtMs;
    std::vector<std::int64_t> delaysMs;  // before each stop's restart
    bool lastRestarts;
};

class CaptureRestartPolicyTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(CaptureRestartPolicyTest, StopTimesGiveDelaysOrGiveUp) {
    const auto& c = GetParam();
    CaptureRestartPolicy policy;
    std::vector<std::int64_t> delays;
    for (const auto at : c.stopsAtMs) delays.push_back(policy.recordStop(at));
    EXPECT_EQ(delays, c.delaysMs);
    EXPECT_EQ(policy.allowsRestart(), c.lastRestarts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureRestartPolicyTest,
    ::testing::Values(
        StopCase{"OneStop", {0}, {500}, true},
        StopCase{"FiveInABurst", {0, 600, 1700, 3800, 7900}, {500, 1000, 2000, 4000, 6000}, true},
        StopCase{"SixthGivesUp",
                 {0, 600, 1700, 3800, 7900, 14000},
                 {500, 1000, 2000, 4000, 6000, 6000},
                 false},
        StopCase{"ExactlyTenSecondsApartStaysInTheBurst", {0, 10000}, {500, 1000}, true},
        StopCase{"QuietPeriodStartsAfresh", {0, 600, 1700, 11701}, {500, 1000, 2000, 500}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureRestartPolicyResetTest, AResetStartsTheNextBurstAtOne) {
    CaptureRestartPolicy policy;
    for (int i = 0; i < 6; ++i) policy.recordStop(i * 100);
    EXPECT_FALSE(policy.allowsRestart());
    policy.reset();
    EXPECT_EQ(policy.recordStop(700), 500);
    EXPECT_TRUE(policy.allowsRestart());
}

}  // namespace
}  // namespace kx
