#include "KXSession/ServerClockEstimator.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(ServerClockEstimatorTest, StartsEmptyAndEstimatesNothing) {
    ServerClockEstimator clock;
    EXPECT_EQ(clock, ServerClockEstimator{});
    EXPECT_EQ(clock.estimatedServerTimeMs(1000), std::nullopt);
    EXPECT_EQ(clock.clockOffsetMs(1000, 1000), std::nullopt);
}

TEST(ServerClockEstimatorTest, SampleAnchorsAndEstimateNeverRunsBackwards) {
    ServerClockEstimator clock;
    clock.recordSample(/*serverTimeMs=*/10'000, /*localMonotonicMs=*/500, /*localWallMs=*/9'000,
                       /*halfRttMs=*/20);
    EXPECT_EQ(clock.anchorServerTimeMs, 10'020);
    EXPECT_EQ(clock.anchorMonotonicMs, 500);
    EXPECT_EQ(clock.lastObservedOffsetMs, 1'020);
    EXPECT_EQ(clock.estimatedServerTimeMs(750), 10'270);
    EXPECT_EQ(clock.estimatedServerTimeMs(100), 10'020);  // before the anchor: the anchor
    EXPECT_EQ(clock.clockOffsetMs(9'250, 750), 1'020);
    EXPECT_EQ(clock.clockOffsetMs(12'000, 500), -1'980);  // server behind the local wall clock
}

TEST(ServerClockEstimatorTest, SampleDelayIsClamped) {
    struct Case {
        std::int64_t halfRtt;
        std::int64_t added;
    };
    for (auto [halfRtt, added] : {Case{-7, 0}, Case{0, 0}, Case{5000, 5000}, Case{9000, 5000}}) {
        ServerClockEstimator clock;
        clock.recordSample(1000, 0, 0, halfRtt);
        EXPECT_EQ(clock.anchorServerTimeMs, 1000 + added) << halfRtt;
    }
}

TEST(ServerClockEstimatorTest, OneWayDelayOfRoundTrips) {
    struct Case {
        std::int64_t roundTrip;
        std::int64_t delay;
    };
    for (auto [roundTrip, delay] : {Case{12, 6}, Case{3, 1}, Case{-1, 0}, Case{-5, 0},
                                    Case{20'000, 5000}, Case{10'001, 5000}, Case{0, 0}}) {
        EXPECT_EQ(ServerClockEstimator::oneWayDelayMs(roundTrip), delay) << roundTrip;
    }
}

}  // namespace
}  // namespace kx
