#include "Vantorix_Host/HostDisplayGeometry.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

// Two monitors side by side, the primary one second in the platform's list.
const std::vector<ScreenMonitor> sideBySide{
    {.number = 301, .x = 1920, .y = 0, .width = 1280, .height = 1024, .primary = false},
    {.number = 302, .x = 0, .y = 0, .width = 1920, .height = 1080, .primary = true},
};

TEST(HostDisplayGeometryTest, BoundsOfTheNamedMonitorElseTheMainOne) {
    const DisplayBounds left{0, 0, 1920, 1080, std::nullopt};
    const DisplayBounds right{1920, 0, 1280, 1024, std::nullopt};
    const struct {
        std::vector<ScreenMonitor> monitors;
        std::string id;
        std::optional<DisplayBounds> expected;
    } cases[] = {
        {sideBySide, "301", right},
        {sideBySide, "302", left},
        {sideBySide, "999", left},  // unknown: the primary
        {sideBySide, "", left},
        {sideBySide, "main", left},
        // No primary: the first of the list.
        {{{.number = 5, .x = 100, .y = 50, .width = 800, .height = 600},
          {.number = 6, .x = 900, .y = 50, .width = 800, .height = 600}},
         "7",
         DisplayBounds{100, 50, 800, 600, std::nullopt}},
        // A monitor without area gives the main one's bounds.
        {{{.number = 1, .width = 1920, .height = 1080, .primary = true},
          {.number = 2, .x = 1920, .width = 0, .height = 1080}},
         "2",
         DisplayBounds{0, 0, 1920, 1080, std::nullopt}},
        // Pixels become points.
        {{{.number = 9,
           .x = 0,
           .y = 0,
           .width = 3024,
           .height = 1964,
           .scale = 2,
           .primary = true}},
         "9",
         DisplayBounds{0, 0, 1512, 982, std::nullopt}},
        {{}, "1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makeDisplayBounds(c.monitors, c.id), c.expected) << "display " << c.id;
    }
}

// The centre of the second monitor's picture lands in the middle of that monitor.
TEST(HostDisplayGeometryTest, APointOfTheSecondMonitorMapsIntoIt) {
    const auto bounds = makeDisplayBounds(sideBySide, "301");
    ASSERT_TRUE(bounds);
    const auto [x, y] = bounds->mapNormalizedPoint(0.5, 0.5);
    EXPECT_NEAR(x, 1920 + 640, 1);
    EXPECT_NEAR(y, 512, 1);
}

}  // namespace
}  // namespace kx
