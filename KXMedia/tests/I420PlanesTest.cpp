#include "KXMedia/I420Planes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace kx {
namespace {

struct ColourCase {
    std::array<std::uint8_t, 3> rgb;
    YCbCr code;
};

// Limited-range BT.601 codes of the primaries, black and white; the conversion back gives the
// colour within the rounding of 8-bit codes.
TEST(I420PlanesTest, PrimariesRoundTripThroughTheCodes) {
    const ColourCase cases[] = {
        {{0, 0, 0}, {16, 128, 128}},   {{255, 255, 255}, {235, 128, 128}},
        {{255, 0, 0}, {81, 90, 240}},  {{0, 255, 0}, {145, 54, 34}},
        {{0, 0, 255}, {41, 240, 110}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ycbcrFromRGB(c.rgb[0], c.rgb[1], c.rgb[2]), c.code);
        auto planes = I420Planes::create(3, 3);  // odd sides: chroma 2 × 2
        ASSERT_TRUE(planes);
        planes->fill(c.code);
        std::vector<std::uint8_t> bgra(3 * 3 * 4 + 3 * 8, 0);  // rows padded by 8 bytes
        convertI420ToBGRA(*planes, bgra.data(), 3 * 4 + 8);
        for (int row = 0; row < 3; ++row) {
            const std::uint8_t* px = bgra.data() + row * 20 + 2 * 4;  // the last column
            EXPECT_LE(std::abs(px[2] - c.rgb[0]), 2) << row;
            EXPECT_LE(std::abs(px[1] - c.rgb[1]), 2) << row;
            EXPECT_LE(std::abs(px[0] - c.rgb[2]), 2) << row;
            EXPECT_EQ(px[3], 255);
            EXPECT_EQ(bgra[static_cast<std::size_t>(row) * 20 + 12], 0);  // padding untouched
        }
    }
}

TEST(I420PlanesTest, EachTwoByTwoBlockTakesItsOwnChroma) {
    auto planes = I420Planes::create(4, 2);
    ASSERT_TRUE(planes);
    planes->fill(ycbcrFromRGB(255, 0, 0));
    const YCbCr blue = ycbcrFromRGB(0, 0, 255);
    for (int row = 0; row < 2; ++row) {
        planes->mutableY()[row * 4 + 2] = blue.y;
        planes->mutableY()[row * 4 + 3] = blue.y;
    }
    planes->mutableU()[1] = blue.u;
    planes->mutableV()[1] = blue.v;
    std::vector<std::uint8_t> bgra(4 * 2 * 4);
    convertI420ToBGRA(*planes, bgra.data(), 16);
    EXPECT_GT(bgra[2], 250);           // (0, 0) red
    EXPECT_GT(bgra[16 + 3 * 4], 250);  // (3, 1) blue
    EXPECT_LT(bgra[16 + 3 * 4 + 2], 5);
}

TEST(I420PlanesTest, SidesOutOfRangeGiveNothing) {
    EXPECT_FALSE(I420Planes::create(0, 10));
    EXPECT_FALSE(I420Planes::create(10, -1));
    EXPECT_FALSE(I420Planes::create((1 << 15) + 1, 2));
}

}  // namespace
}  // namespace kx
