/*
 * Checks how a server clock estimate is built from samples. A sample ties a server time, moved
 * forward by half the round trip, to a local monotonic reading, and later estimates add the
 * monotonic time that has passed since. The offset compares such an estimate with the local wall
 * clock. Each case feeds literal times to its own estimator, so no result depends on the real
 * clock, and the later tests push the same sums to the ends of the 64-bit range.
 */
#include "KXSession/ServerClockEstimator.hpp"

#include <gtest/gtest.h>

#include <limits>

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
    // The anchor is 10'000 + 20 = 10'020, and the observed offset is that anchor minus the wall
    // clock: 10'020 - 9'000 = 1'020.
    clock.recordSample(/*serverTimeMs=*/10'000, /*localMonotonicMs=*/500, /*localWallMs=*/9'000,
                       /*halfRttMs=*/20);
    EXPECT_EQ(clock.anchorServerTimeMs, 10'020);
    EXPECT_EQ(clock.anchorMonotonicMs, 500);
    EXPECT_EQ(clock.lastObservedOffsetMs, 1'020);
    // 250 ms of monotonic time after the anchor: 10'020 + 250 = 10'270. Taking away the wall time
    // 9'250 gives the 1'020 expected below.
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
    // The half round trip is held between 0 and 5000 ms, so -7 adds nothing and 9000 adds 5000.
    for (auto [halfRtt, added] : {Case{-7, 0}, Case{0, 0}, Case{5000, 5000}, Case{9000, 5000}}) {
        ServerClockEstimator clock;
        clock.recordSample(1000, 0, 0, halfRtt);
        EXPECT_EQ(clock.anchorServerTimeMs, 1000 + added) << halfRtt;
    }
}

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// 3'652.425 days of 86'400'000 ms each.
constexpr std::int64_t kTenYearsMs = 315'569'520'000;  // ten Gregorian years

// Server times come from outside: a sample too far from the local wall clock leaves the
// estimate as it was, and nothing overflows at the ends of the range.
TEST(ServerClockEstimatorTest, ImplausibleSamplesAreIgnored) {
    constexpr std::int64_t wall = 1'700'000'000'000;
    struct Case {
        std::int64_t serverTime;
        std::int64_t localWall;
        bool kept;
    };
    // The limit is inclusive on both sides: exactly ten years off is kept, one millisecond more is
    // not. The rows pairing kMax with kMin have a difference that does not fit in 64 bits, so a
    // plain subtraction would overflow.
    const Case cases[] = {
        {kMax, wall, false},
        {kMin, wall, false},
        {wall + kTenYearsMs, wall, true},
        {wall + kTenYearsMs + 1, wall, false},
        {wall - kTenYearsMs, wall, true},
        {wall - kTenYearsMs - 1, wall, false},
        {kMax, kMin, false},
        {kMin, kMax, false},
        {kMax - 10, kMax, true},
        {kMin + 10, kMin, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.serverTime << " at " << c.localWall);
        ServerClockEstimator clock;
        clock.recordSample(c.serverTime, 0, c.localWall, 0);
        EXPECT_EQ(clock.anchorServerTimeMs.has_value(), c.kept);

        // An earlier good anchor survives an implausible sample.
        ServerClockEstimator anchored;
        // Server and wall time are equal here, so this sample is plausible in every row. The
        // second one uses monotonic time 9 instead of 7, so even a partial update would break the
        // equality.
        anchored.recordSample(c.localWall, 7, c.localWall, 0);
        const ServerClockEstimator before = anchored;
        anchored.recordSample(c.serverTime, 9, c.localWall, 0);
        if (!c.kept) EXPECT_EQ(anchored, before);
    }
}

TEST(ServerClockEstimatorTest, ArithmeticSaturatesAtTheEndsOfTheRange) {
    ServerClockEstimator top;
    // Only 10 ms from the wall clock, so it is accepted; adding 5000 would pass kMax and stops
    // there. The offset is then kMax - (kMax - 20) = 20.
    top.recordSample(kMax - 10, 0, kMax - 20, /*halfRttMs=*/5000);
    EXPECT_EQ(top.anchorServerTimeMs, kMax);
    EXPECT_EQ(top.lastObservedOffsetMs, 20);
    EXPECT_EQ(top.estimatedServerTimeMs(kMax), kMax);
    EXPECT_EQ(top.clockOffsetMs(kMin, kMax), kMax);

    ServerClockEstimator bottom;
    bottom.recordSample(kMin + 10, kMax, kMin, 0);
    EXPECT_EQ(bottom.lastObservedOffsetMs, 10);
    EXPECT_EQ(bottom.estimatedServerTimeMs(kMin), kMin + 10);  // before the anchor
    // The estimate is kMin + 10, and subtracting kMax from it would fall below the range, so the
    // result stays at kMin.
    EXPECT_EQ(bottom.clockOffsetMs(kMax, kMax), kMin);

    // Anchors set from elsewhere (the in-process transport) at the ends of the range.
    ServerClockEstimator set;
    set.anchorServerTimeMs = kMax;
    set.anchorMonotonicMs = kMin;
    EXPECT_EQ(set.estimatedServerTimeMs(kMax), kMax);
    EXPECT_EQ(set.clockOffsetMs(kMin, kMax), kMax);
    set.anchorServerTimeMs = kMin;
    set.anchorMonotonicMs = kMax;
    EXPECT_EQ(set.estimatedServerTimeMs(kMin), kMin);
    EXPECT_EQ(set.clockOffsetMs(kMax, kMin), kMin);
}

TEST(ServerClockEstimatorTest, OneWayDelayOfRoundTrips) {
    struct Case {
        std::int64_t roundTrip;
        std::int64_t delay;
    };
    // Half the round trip, rounded down and held to 0 to 5000: 3 gives 1, 10'001 gives 5000, and
    // negative trips give 0.
    for (auto [roundTrip, delay] :
         {Case{12, 6}, Case{3, 1}, Case{-1, 0}, Case{-5, 0}, Case{20'000, 5000}, Case{10'001, 5000},
          Case{0, 0}, Case{kMax, 5000}, Case{kMin, 0}}) {
        EXPECT_EQ(ServerClockEstimator::oneWayDelayMs(roundTrip), delay) << roundTrip;
    }
}

}  // namespace
}  // namespace kx
