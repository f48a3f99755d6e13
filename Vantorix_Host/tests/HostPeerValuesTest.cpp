#include <gtest/gtest.h>

#include <limits>

#include "Vantorix_Host/HostPeerValues.hpp"

namespace kx {
namespace {

TEST(HostPeerValues, VideoPrefsAreKeptWithinBounds) {
    using M = VideoQualityMode;
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    const struct {
        ControlVideoPrefs prefs;
        std::optional<std::int64_t> stored;
        HostPeerValues::VideoPrefsOutcome expected;
    } cases[] = {
        {{M::balanced, 10, std::nullopt}, std::nullopt, {15, 2560, true}},
        {{M::clarity, 90, std::nullopt}, 3840, {60, 3840, false}},
        {{M::smooth, 30, 1280}, 1280, {30, 1280, false}},
        {{M::smooth, 30, 0}, std::nullopt, {30, 1920, true}},
        {{M::clarity, 30, -5}, 1280, {30, 3840, true}},
        {{M::smooth, huge, huge}, std::nullopt, {60, 7680, true}},
        {{M::smooth, -huge, 7681}, 7680, {15, 7680, false}},
    };
    for (const auto& c : cases) {
        const auto out = HostPeerValues::applyVideoPrefs(c.prefs, c.stored);
        EXPECT_EQ(out.maxFps, c.expected.maxFps);
        EXPECT_EQ(out.maxWidth, c.expected.maxWidth);
        EXPECT_EQ(out.restartCapture, c.expected.restartCapture);
    }
}

TEST(HostPeerValues, OnlyTheHostsDisplaysCanBeSelected) {
    const std::vector<DisplayInfo> displays{{.id = "1"}, {.id = "2"}};
    EXPECT_TRUE(HostPeerValues::isKnownDisplay("2", displays));
    EXPECT_FALSE(HostPeerValues::isKnownDisplay("3", displays));
    EXPECT_FALSE(HostPeerValues::isKnownDisplay("", displays));
}

}  // namespace
}  // namespace kx
