/*
 * Checks signed 64-bit addition and subtraction that stop at the ends of the range instead of
 * overflowing, and the unsigned distance between two values. One table drives the three functions
 * at run time, and a static assertion shows that the two clamping ones also work in constant
 * expressions.
 */
#include "runtime/SaturatingArithmetic.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kx {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(SaturatingArithmeticTest, ClampsAtTheEndsOfTheRange) {
    struct Case {
        std::int64_t a;
        std::int64_t b;
        std::int64_t sum;
        std::int64_t difference;
        // Unsigned because the distance is exact, not clamped, and can exceed kMax: from kMin to 1
        // it is kMax + 2, or 2^63 + 1.
        std::uint64_t distance;
    };
    const Case cases[] = {
        {5, 3, 8, 2, 2},
        {-5, 3, -2, -8, 8},
        {kMax, 1, kMax, kMax - 1, static_cast<std::uint64_t>(kMax) - 1},
        {kMax, -1, kMax - 1, kMax, static_cast<std::uint64_t>(kMax) + 1},
        {kMin, -1, kMin, kMin + 1, static_cast<std::uint64_t>(kMax)},
        {kMin, 1, kMin + 1, kMin, static_cast<std::uint64_t>(kMax) + 2},
        {kMax, kMax, kMax, 0, 0},
        {kMin, kMin, kMin, 0, 0},
        {kMax, kMin, -1, kMax, std::numeric_limits<std::uint64_t>::max()},
        {kMin, kMax, -1, kMin, std::numeric_limits<std::uint64_t>::max()},
        {0, kMin, kMin, kMax, static_cast<std::uint64_t>(kMax) + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << ", " << c.b);
        EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum);
        EXPECT_EQ(saturatingSub(c.a, c.b), c.difference);
        EXPECT_EQ(absoluteDistance(c.a, c.b), c.distance);
        // Distance must not depend on argument order, so each row is also tried swapped.
        EXPECT_EQ(absoluteDistance(c.b, c.a), c.distance);
    }
    static_assert(saturatingAdd(kMax, kMax) == kMax && saturatingSub(kMin, 1) == kMin);
}

}  // namespace
}  // namespace kx
