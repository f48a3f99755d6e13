/*
 * Checks that the comparison holds only for equal lengths and equal bytes, including two empty
 * inputs; it checks results, not timing.
 */
#include "crypto/KXTConstantTime.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kx {
namespace {

TEST(KXTConstantTime, EqualOnlyForSameLengthAndBytes) {
    std::vector<std::uint8_t> a(32, 0x5a);
    std::vector<std::uint8_t> lastDiffers = a;
    // A single bit at either end catches a loop that skips the last or first byte.
    lastDiffers.back() ^= 0x01;
    std::vector<std::uint8_t> firstDiffers = a;
    firstDiffers.front() ^= 0x80;

    EXPECT_TRUE(KXTConstantTime::equal({}, {}));
    EXPECT_TRUE(KXTConstantTime::equal(a, std::vector<std::uint8_t>(a)));
    EXPECT_FALSE(KXTConstantTime::equal(std::vector<std::uint8_t>(31, 0x5a), a));
    EXPECT_FALSE(KXTConstantTime::equal(a, lastDiffers));
    EXPECT_FALSE(KXTConstantTime::equal(a, firstDiffers));
    EXPECT_FALSE(KXTConstantTime::equal({}, a));
}

}  // namespace
}  // namespace kx
