#include "input/ViewportTransform.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kx {
namespace {

constexpr double kEps = 1e-6;

TEST(ViewportTransform, FittedAndZoomedRectangles) {
    struct Case {
        double viewW, viewH, videoW, videoH, zoom;
        VideoDisplayMode mode;
        ViewRect fitted;
        double maxPanX, maxPanY;
    };
    const Case cases[] = {
        {1000, 1000, 1920, 1080, 1, VideoDisplayMode::fit, {0, 218.75, 1000, 562.5}, 0, 0},
        {1000,
         1000,
         1920,
         1080,
         1,
         VideoDisplayMode::fill,
         {-388.8888889, 0, 1777.7777778, 1000},
         388.8888889,
         0},
        {1000, 1000, 1920, 1080, 2, VideoDisplayMode::fit, {0, 218.75, 1000, 562.5}, 500, 62.5},
        // A tall video in a wide view, and equal aspects.
        {1600, 900, 1080, 1920, 1, VideoDisplayMode::fit, {546.875, 0, 506.25, 900}, 0, 0},
        {1600, 900, 1920, 1080, 1, VideoDisplayMode::fill, {0, 0, 1600, 900}, 0, 0},
    };
    for (const Case& c : cases) {
        ViewportTransform t(c.viewW, c.viewH, c.videoW, c.videoH, c.zoom, 1e9, -1e9, false, c.mode);
        const ViewRect f = t.fittedContentSize();
        EXPECT_NEAR(f.x, c.fitted.x, kEps);
        EXPECT_NEAR(f.y, c.fitted.y, kEps);
        EXPECT_NEAR(f.width, c.fitted.width, kEps);
        EXPECT_NEAR(f.height, c.fitted.height, kEps);
        // The huge pan was limited to the bounds.
        EXPECT_NEAR(t.panX, c.maxPanX, kEps);
        EXPECT_NEAR(t.panY, -c.maxPanY, kEps);
    }
}

TEST(ViewportTransform, ConstructionLimitsAndModes) {
    ViewportTransform t(0, NAN, -5, 0, 10, NAN, 3, true);
    EXPECT_EQ(t.viewportWidth, 1);
    EXPECT_EQ(t.viewportHeight, 1);
    EXPECT_EQ(t.videoWidth, 1);
    EXPECT_EQ(t.zoom, 4);
    EXPECT_EQ(t.displayMode, VideoDisplayMode::fill);
    // At zoom 4 of a 1x1 video in a 1x1 view the pan may reach 1.5 either way; NaN goes low.
    EXPECT_EQ(t.panX, -1.5);
    EXPECT_EQ(t.panY, 1.5);
    t.setZoom(0.5);
    EXPECT_EQ(t.zoom, 1);
    EXPECT_EQ(t.panX, 0);
    t.setZoom(NAN);
    EXPECT_EQ(t.zoom, 1);

    EXPECT_EQ(ViewportTransform(10, 10, 10, 10, 1, 0, 0, true, VideoDisplayMode::fit).displayMode,
              VideoDisplayMode::fit);
    EXPECT_EQ(ViewportTransform(10, 10, 10, 10, 1, 0, 0, false).displayMode, VideoDisplayMode::fit);
    ViewportTransform p(1000, 1000, 1920, 1080, 1, 10000, 0, false);
    EXPECT_EQ(p.panX, 0);
    p.setZoom(2);
    p.pan(600, -10);
    EXPECT_EQ(p.panX, 500);
    EXPECT_EQ(p.panY, -10);
}

TEST(ViewportTransform, NormalizedPoints) {
    ViewportTransform t(1000, 1000, 1920, 1080, 1, 0, 0, false);
    struct Case {
        double x, y, nx, ny;
    };
    const Case cases[] = {
        {500, 500, 0.5, 0.5}, {-20, 500, 0, 0.5},  {250, 218.75, 0.25, 0},
        {1000, 781.25, 1, 1}, {500, 5000, 0.5, 1}, {NAN, NAN, 0, 0},
    };
    for (const Case& c : cases) {
        const auto [nx, ny] = t.normalizedPoint(c.x, c.y);
        EXPECT_NEAR(nx, c.nx, kEps) << c.x;
        EXPECT_NEAR(ny, c.ny, kEps) << c.y;
    }
    // Zoomed 2x and panned right by 100: the view's centre is left of the video's centre.
    t.setZoom(2);
    t.pan(100, 0);
    const auto [nx, ny] = t.normalizedPoint(500, 500);
    EXPECT_NEAR(nx, 0.45, kEps);
    EXPECT_NEAR(ny, 0.5, kEps);
}

TEST(ViewerModes, RawTextsAreExact) {
    EXPECT_EQ(fromWireString<ViewerInputMode>("direct"), ViewerInputMode::direct);
    EXPECT_EQ(fromWireString<ViewerInputMode>("trackpad"), ViewerInputMode::trackpad);
    EXPECT_EQ(fromWireString<VideoDisplayMode>("fill"), VideoDisplayMode::fill);
    EXPECT_EQ(fromWireString<VideoDisplayMode>("fit"), VideoDisplayMode::fit);
    for (const char* bad : {"Direct", "TRACKPAD", " fit", "fill ", ""}) {
        EXPECT_FALSE(fromWireString<ViewerInputMode>(bad)) << bad;
        EXPECT_FALSE(fromWireString<VideoDisplayMode>(bad)) << bad;
    }
    EXPECT_EQ(allCases<ViewerInputMode>(),
              (std::array{ViewerInputMode::direct, ViewerInputMode::trackpad}));
}

}  // namespace
}  // namespace kx
