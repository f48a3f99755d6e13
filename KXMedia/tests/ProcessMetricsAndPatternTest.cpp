#include <gtest/gtest.h>

#include <limits>

#include "KXMedia/KXMediaInfo.hpp"
#include "KXMedia/ProcessMetrics.hpp"
#include "KXMedia/TestPatternGenerator.hpp"

namespace kx {
namespace {

TEST(ProcessMetrics, CPUTimeOverMonotonicTimeBetweenCalls) {
    std::optional<std::int64_t> cpu = 5'000'000'000;
    std::int64_t now = 1'000'000'000;
    ProcessMetrics metrics([&] { return cpu; }, [&] { return now; });
    EXPECT_EQ(metrics.cpuUsagePercent(), 0);  // the first call
    now += 1'000'000'000;
    EXPECT_EQ(metrics.cpuUsagePercent(), 0);  // idle for a second
    now += 500'000'000;
    *cpu += 500'000'000;
    EXPECT_DOUBLE_EQ(metrics.cpuUsagePercent(), 100);  // one core
    now += 1'000'000'000;
    *cpu += 4'000'000'000;
    EXPECT_DOUBLE_EQ(metrics.cpuUsagePercent(), 400);  // four busy threads
    EXPECT_EQ(metrics.cpuUsagePercent(), 0);           // no time passed
    cpu.reset();
    now += 1'000'000'000;
    EXPECT_EQ(metrics.cpuUsagePercent(), 0);  // unreadable
    cpu = 1;
    now += 1'000'000'000;
    EXPECT_EQ(metrics.cpuUsagePercent(), 0);  // first reading after a gap
    ProcessMetrics system;
    system.cpuUsagePercent();
    EXPECT_GE(system.cpuUsagePercent(), 0);
    EXPECT_EQ(KXMediaInfo::version, 1);
}

struct Pixel {
    int b, g, r, a;
    bool operator==(const Pixel&) const = default;
};

Pixel at(const PixelBuffer& buffer, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = buffer.baseAddress() +
                            static_cast<std::size_t>(y) * buffer.bytesPerRow() +
                            static_cast<std::size_t>(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool rowInBand(const PixelBuffer& buffer, std::int64_t y) {
    return at(buffer, 0, y).r == 200;
}

TEST(TestPatternGenerator, BarsAndTheirWidths) {
    const auto narrow = TestPatternGenerator::makePixelBuffer(7, 40, 2);  // band rows 16..31
    ASSERT_TRUE(narrow);
    EXPECT_EQ(at(*narrow, 0, 0), (Pixel{235, 235, 235, 255}));
    EXPECT_EQ(at(*narrow, 6, 0), (Pixel{235, 16, 16, 255}));  // column 6 is bar 6, no bar 7
    const auto wide = TestPatternGenerator::makePixelBuffer(16, 40, 2);
    EXPECT_EQ(at(*wide, 3, 0), (Pixel{16, 235, 235, 255}));  // 2-pixel bars: bar 1
    EXPECT_EQ(at(*wide, 15, 0), (Pixel{24, 24, 24, 255}));
    const auto hd = TestPatternGenerator::makePixelBuffer(1920, 20, 0);
    EXPECT_EQ(at(*hd, 239, 19), (Pixel{235, 235, 235, 255}));
    EXPECT_EQ(at(*hd, 240, 19), (Pixel{16, 235, 235, 255}));
    EXPECT_FALSE(TestPatternGenerator::makePixelBuffer(0, 10, 0));
}

TEST(TestPatternGenerator, TheBandMovesAndWraps) {
    struct Case {
        std::int64_t height, frame, firstRow;
    };
    for (const Case c : {Case{100, 10, 80}, Case{100, 11, 4}, Case{17, 5, 0}, Case{10, 3, 0}}) {
        const auto buffer = TestPatternGenerator::makePixelBuffer(8, c.height, c.frame);
        ASSERT_TRUE(buffer);
        for (std::int64_t y = 0; y < c.height; ++y)
            EXPECT_EQ(rowInBand(*buffer, y), y >= c.firstRow && y < c.firstRow + 16)
                << c.height << "/" << c.frame << " row " << y;
    }
    const auto first = TestPatternGenerator::makePixelBuffer(300, 40, 0);
    EXPECT_EQ(at(*first, 5, 3), (Pixel{5, 250, 200, 255}));
    EXPECT_EQ(at(*first, 260, 3), (Pixel{4, 251, 200, 255}));  // low 8 bits of 260
    // A negative index puts the top above the buffer; only the rows inside are drawn.
    const auto negative = TestPatternGenerator::makePixelBuffer(8, 100, -1);  // top −8
    EXPECT_TRUE(rowInBand(*negative, 7));
    EXPECT_FALSE(rowInBand(*negative, 8));
    EXPECT_TRUE(
        TestPatternGenerator::makePixelBuffer(8, 40, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace
}  // namespace kx
