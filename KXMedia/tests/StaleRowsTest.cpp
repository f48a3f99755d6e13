#include "KXMedia/StaleRows.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace kx {
namespace {

TEST(CoveredRows, MergesClipsAndLimitsTheSpans) {
    struct Case {
        const char* what;
        std::vector<PixelRect> rects;
        std::int64_t mergeGap;
        std::size_t maxSpans;
        std::vector<RowSpan> expected;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, 16, 8, {}},
        {"empty rectangles", {{0, 5, 0, 10}, {0, 5, 10, 0}}, 16, 8, {}},
        {"one", {{7, 10, 3, 4}}, 16, 8, {{10, 14}}},
        {"overlapping, in any order", {{0, 30, 5, 10}, {50, 10, 5, 25}}, 0, 8, {{10, 40}}},
        {"touching", {{0, 10, 5, 10}, {0, 20, 5, 10}}, 0, 8, {{10, 30}}},
        {"clipped to the picture",
         {{0, -5, 5, 10}, {0, 95, 5, 10}, {0, 200, 5, 5}},
         0,
         8,
         {{0, 5}, {95, 100}}},
        {"near ones joined, far ones kept",
         {{0, 0, 1, 2}, {0, 10, 1, 2}, {0, 40, 1, 2}},
         16,
         8,
         {{0, 12}, {40, 42}}},
        {"the closest merged down to the limit",
         {{0, 0, 1, 1}, {0, 10, 1, 1}, {0, 50, 1, 1}, {0, 53, 1, 1}},
         0,
         2,
         {{0, 11}, {50, 54}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(coveredRows(c.rects, 100, c.mergeGap, c.maxSpans), c.expected) << c.what;
    }
}

std::uint32_t& pixel(PixelBuffer& b, std::int64_t x, std::int64_t y) {
    return *reinterpret_cast<std::uint32_t*>(b.baseAddress() +
                                             static_cast<std::size_t>(y) * b.bytesPerRow() +
                                             static_cast<std::size_t>(x) * 4);
}

bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
    for (std::int64_t y = 0; y < a.height(); ++y)
        if (std::memcmp(a.baseAddress() + static_cast<std::size_t>(y) * a.bytesPerRow(),
                        b.baseAddress() + static_cast<std::size_t>(y) * b.bytesPerRow(),
                        static_cast<std::size_t>(a.width()) * 4) != 0)
            return false;
    return true;
}

// A screen painted in random rectangles and three pictures refreshed in turn with only their
// stale rows: each refreshed picture has the pixels a full grab would have given, also after a
// cursor drawn into it and after a change that spoils everything.
TEST(StaleRows, PicturesRefreshedWithTheirStaleRowsMatchTheScreen) {
    constexpr std::int64_t width = 96, height = 600;
    auto screen = *PixelBuffer::create(width, height);
    std::vector<PixelBuffer> pictures;
    StaleRows stale(height);
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(*PixelBuffer::create(width, height));
        EXPECT_EQ(stale.addPicture(), static_cast<std::size_t>(i));
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x) pixel(pictures.back(), x, y) = 0xdeadbeef;
    }
    std::mt19937 random(7);
    auto paint = [&](const PixelRect& r, std::uint32_t value) {
        for (auto y = std::max<std::int64_t>(r.y, 0); y < std::min(r.y + r.height, height); ++y)
            for (auto x = std::max<std::int64_t>(r.x, 0); x < std::min(r.x + r.width, width); ++x)
                pixel(screen, x, y) = value;
    };
    std::int64_t copiedRows = 0;
    for (int round = 0; round < 60; ++round) {
        std::vector<PixelRect> rects;
        const int count = static_cast<int>(random() % 4);
        for (int i = 0; i < count; ++i) {
            const PixelRect r{static_cast<std::int64_t>(random() % width) - 8,
                              static_cast<std::int64_t>(random() % height) - 8,
                              static_cast<std::int64_t>(random() % 40),
                              static_cast<std::int64_t>(random() % 30)};
            paint(r, static_cast<std::uint32_t>(random()));
            rects.push_back(r);
        }
        stale.changed(rects);
        if (round == 30) {
            paint({0, 0, width, height}, 0x123456);
            stale.changedAll();
        }
        auto& picture = pictures[static_cast<std::size_t>(round) % pictures.size()];
        const auto index = static_cast<std::size_t>(round) % pictures.size();
        const auto rows = stale.take(index);
        for (const auto& span : rows) copiedRows += span.rows();
        copyRows(screen, picture, rows);
        ASSERT_TRUE(samePixels(picture, screen)) << "round " << round;
        EXPECT_TRUE(stale.take(index).empty());

        // A cursor drawn into the picture: its rows are stale for that picture alone.
        const std::int64_t cursorTop = static_cast<std::int64_t>(random() % height);
        for (auto y = cursorTop; y < std::min(cursorTop + 12, height); ++y)
            pixel(picture, 3, y) = 0xffffffff;
        stale.spoiled(index, {cursorTop, cursorTop + 12});
    }
    EXPECT_LT(copiedRows, 60 * height / 2);  // far fewer rows than full grabs would copy
}

}  // namespace
}  // namespace kx
