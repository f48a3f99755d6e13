#include "net/MonotonicClock.hpp"

#include <gtest/gtest.h>

#include <time.h>

namespace kx {
namespace {

TEST(MonotonicClock, ReadingsAgreeWithTheUptimeClockAndEachOther) {
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const std::uint64_t ns = MonotonicClock::nowNanoseconds();
    const std::uint64_t us = MonotonicClock::nowMicroseconds();
    const std::uint64_t ms = MonotonicClock::nowMilliseconds();
    const double s = MonotonicClock::nowSeconds();
    const std::uint64_t nsAfter = MonotonicClock::nowNanoseconds();

    const std::uint64_t reference =
        static_cast<std::uint64_t>(before.tv_sec) * 1'000'000'000ULL + before.tv_nsec;
    EXPECT_GE(ns, reference);
    EXPECT_GE(nsAfter, ns);
    EXPECT_GE(us, ns / 1'000);
    EXPECT_LE(us, nsAfter / 1'000);
    EXPECT_GE(ms, ns / 1'000'000);
    EXPECT_LE(ms, nsAfter / 1'000'000);
    EXPECT_GE(s, static_cast<double>(ns) / 1e9);
    EXPECT_LE(s, static_cast<double>(nsAfter) / 1e9);
}

}  // namespace
}  // namespace kx
