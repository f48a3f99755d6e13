#include "KXMedia/I420Planes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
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

// A frame as decoders hand them over: every plane's rows padded, the padding a bright value
// that shows up in the picture if it is ever read.
class PaddedFrame final : public I420FrameBuffer {
  public:
    PaddedFrame(int width, int height)
        : width_(width),
          height_(height),
          y_(static_cast<std::size_t>(strideY() * height), 250),
          u_(static_cast<std::size_t>(strideU() * chromaHeight()), 250),
          v_(u_.size(), 250) {}

    // Each plane's samples from (column, row) in that plane's own coordinates.
    void paint(const std::function<YCbCr(int col, int row, bool chroma)>& colour) {
        for (int row = 0; row < height_; ++row)
            for (int col = 0; col < width_; ++col)
                y_[static_cast<std::size_t>(row * strideY() + col)] = colour(col, row, false).y;
        for (int row = 0; row < chromaHeight(); ++row)
            for (int col = 0; col < chromaWidth(); ++col) {
                const YCbCr c = colour(col, row, true);
                u_[static_cast<std::size_t>(row * strideU() + col)] = c.u;
                v_[static_cast<std::size_t>(row * strideV() + col)] = c.v;
            }
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    const std::uint8_t* dataY() const override { return y_.data(); }
    const std::uint8_t* dataU() const override { return u_.data(); }
    const std::uint8_t* dataV() const override { return v_.data(); }
    int strideY() const override { return width_ + 5; }
    int strideU() const override { return chromaWidth() + 3; }
    int strideV() const override { return chromaWidth() + 3; }

  private:
    int chromaWidth() const { return (width_ + 1) / 2; }
    int chromaHeight() const { return (height_ + 1) / 2; }

    int width_;
    int height_;
    std::vector<std::uint8_t> y_;
    std::vector<std::uint8_t> u_;
    std::vector<std::uint8_t> v_;
};

// BGRA rows of an output picture, padded by 8 bytes that must stay untouched.
struct Picture {
    Picture(int w, int h)
        : width(w), height(h), bytes(static_cast<std::size_t>(rowBytes()) * h, 0x5a) {}
    int rowBytes() const { return width * 4 + 8; }
    const std::uint8_t* at(int col, int row) const {
        return bytes.data() + static_cast<std::ptrdiff_t>(row) * rowBytes() + col * 4;
    }
    int width;
    int height;
    std::vector<std::uint8_t> bytes;
};

Picture scaled(const I420FrameBuffer& frame, int outWidth, int outHeight) {
    Picture out(outWidth, outHeight);
    EXPECT_TRUE(
        convertI420ToBGRAScaled(frame, outWidth, outHeight, out.bytes.data(), out.rowBytes()));
    return out;
}

struct ScaleCase {
    int width, height, outWidth, outHeight;
};

constexpr ScaleCase scaleCases[] = {
    {1920, 1080, 1040, 585},
    {1919, 1079, 1040, 585},
    {1920, 1080, 1920, 1080},
    {7, 5, 3, 2},
    {5, 3, 5, 3},
    {9, 7, 1, 1},
    {1, 1, 1, 1},
    {2, 2, 1, 1},
    {33, 17, 16, 9},
    {3, 1000, 2, 7},
};

// A flat field keeps its colour at every size: the scaled picture matches the whole frame's
// conversion, and the row padding of the output is left alone.
TEST(I420PlanesTest, FlatFieldsKeepTheirColourAtEverySize) {
    const std::array<std::array<std::uint8_t, 3>, 6> colours{
        {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 120, 40}}};
    for (const ScaleCase& c : scaleCases) {
        for (const auto& rgb : colours) {
            PaddedFrame frame(c.width, c.height);
            const YCbCr code = ycbcrFromRGB(rgb[0], rgb[1], rgb[2]);
            frame.paint([&](int, int, bool) { return code; });
            std::vector<std::uint8_t> whole(4);
            auto one = I420Planes::create(1, 1);
            one->fill(code);
            convertI420ToBGRA(*one, whole.data(), 4);
            const Picture out = scaled(frame, c.outWidth, c.outHeight);
            int worst = 0;
            for (int row = 0; row < c.outHeight; ++row) {
                for (int col = 0; col < c.outWidth; ++col)
                    for (int ch = 0; ch < 4; ++ch)
                        worst = std::max(worst, std::abs(out.at(col, row)[ch] - whole[ch]));
                EXPECT_EQ(out.at(c.outWidth, row)[0], 0x5a);
            }
            EXPECT_LE(worst, 2) << c.width << "x" << c.height << " to " << c.outWidth << "x"
                                << c.outHeight << " colour " << int(rgb[0]) << "," << int(rgb[1])
                                << "," << int(rgb[2]);
        }
    }
}

// An edge between red and blue at `edge` source pixels lands at edge × out / in: measured by
// how much blue the output row (or column) holds, and sharp, every pixel more than one away
// from it the pure colour.
TEST(I420PlanesTest, EdgesLandAtTheScaledPosition) {
    struct EdgeCase {
        ScaleCase size;
        int edge;  // even, so that the chroma planes change at the same place
        bool vertical;
    };
    const EdgeCase cases[] = {
        {{1920, 1080, 1040, 585}, 700, true},  {{1920, 1080, 1040, 585}, 700, false},
        {{1919, 1079, 1040, 585}, 1000, true}, {{1919, 1079, 1040, 585}, 540, false},
        {{101, 51, 37, 19}, 50, true},         {{101, 51, 37, 19}, 24, false},
        {{640, 480, 100, 75}, 322, true},      {{640, 480, 100, 75}, 322, false},
    };
    const YCbCr red = ycbcrFromRGB(255, 0, 0);
    const YCbCr blue = ycbcrFromRGB(0, 0, 255);
    for (const EdgeCase& e : cases) {
        const ScaleCase& c = e.size;
        PaddedFrame frame(c.width, c.height);
        frame.paint([&](int col, int row, bool chroma) {
            const int at = (e.vertical ? col : row) * (chroma ? 2 : 1);
            return at < e.edge ? red : blue;
        });
        const Picture out = scaled(frame, c.outWidth, c.outHeight);
        const int along = e.vertical ? c.outWidth : c.outHeight;
        const int across = e.vertical ? c.outHeight : c.outWidth;
        const double expected =
            e.edge * static_cast<double>(along) / (e.vertical ? c.width : c.height);
        for (int line = 0; line < across; line += std::max(1, across / 7)) {
            double blueShare = 0;
            for (int i = 0; i < along; ++i) {
                const std::uint8_t* px = e.vertical ? out.at(i, line) : out.at(line, i);
                blueShare += px[0] / 255.0;
                if (i + 1 < expected - 1)
                    EXPECT_TRUE(px[2] >= 253 && px[0] <= 2) << i << " red, line " << line;
                if (i > expected + 1)
                    EXPECT_TRUE(px[0] >= 253 && px[2] <= 2) << i << " blue, line " << line;
            }
            EXPECT_NEAR(along - blueShare, expected, 1.0)
                << c.width << "x" << c.height << " edge " << e.edge << (e.vertical ? " |" : " -")
                << " line " << line;
        }
    }
}

// Columns of alternating black and white, scaled by a little under a half: each output pixel
// averages the lines under it into a grey instead of picking a black or a white one.
TEST(I420PlanesTest, FineLinesAverageInsteadOfAliasing) {
    PaddedFrame frame(1920, 8);
    frame.paint([](int col, int, bool chroma) {
        return YCbCr{static_cast<std::uint8_t>(chroma || col % 2 ? 235 : 16), 128, 128};
    });
    const Picture out = scaled(frame, 1040, 4);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 1040; ++col) {
            const int grey = out.at(col, row)[1];
            EXPECT_TRUE(grey > 255 * 0.4 && grey < 255 * 0.6) << col << "," << row << ": " << grey;
        }
}

TEST(I420PlanesTest, ScaledSidesOutOfRangeWriteNothing) {
    auto frame = I420Planes::create(8, 6);
    ASSERT_TRUE(frame);
    frame->fill(ycbcrFromRGB(255, 0, 0));
    const std::pair<int, int> sizes[] = {{0, 3}, {4, 0}, {-1, 3}, {9, 6}, {8, 7}};
    for (const auto& [w, h] : sizes) {
        std::vector<std::uint8_t> bgra(64 * 4, 0x5a);
        EXPECT_FALSE(convertI420ToBGRAScaled(*frame, w, h, bgra.data(), 9 * 4)) << w << "x" << h;
        EXPECT_TRUE(std::all_of(bgra.begin(), bgra.end(), [](auto b) { return b == 0x5a; }));
    }
}

}  // namespace
}  // namespace kx
