/*
 * Checks how a bitrate policy turns a path kind, the viewer's preferences, an optional rate limit
 * and a transfer flag into a maximum, a frame rate and a minimum for video. One table runs through
 * effectiveLimits on the default policy, and a failing row prints its name. Two further tests
 * change or build a policy themselves, to reach tiers lower than the defaults and a separate tier
 * for the unknown path.
 */
#include "KXMedia/VideoBitratePolicy.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kx {
namespace {

struct PolicyCase {
    const char* name;
    PathKind kind;
    VideoQualityMode mode;
    std::int64_t fps;
    std::optional<std::uint64_t> rateLimit;
    bool transfer;
    VideoEffectiveLimits expected;  // maximum, frame rate, minimum
};

constexpr auto clarity = VideoQualityMode::clarity;
constexpr std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();

// Relay rows take three quarters of the rate limit and keep the smallest of that share, the tier
// and, during a transfer, 2,500,000: a limit of 3,000,000 gives 2,250,000. A limit of 1,000,000
// gives 750,000 and also lowers the rate to 15 fps, while 1,500,000 still keeps 30. At 100,000 the
// share would be 75,000, so the maximum stops at 150,000 and the minimum drops to 100,000 to stay
// under it. A limit of 0 counts as none.
const PolicyCase policyCases[] = {
    {"lan clarity", PathKind::lan, clarity, 60, {}, false, {25'000'000, 60, 300'000}},
    {"direct smooth",
     PathKind::direct,
     VideoQualityMode::smooth,
     30,
     {},
     false,
     {4'000'000, 30, 300'000}},
    {"unknown balanced",
     PathKind::unknown,
     VideoQualityMode::balanced,
     60,
     {},
     false,
     {10'000'000, 60, 300'000}},
    {"relay", PathKind::relay, clarity, 60, {}, false, {3'000'000, 30, 300'000}},
    {"relay transfer", PathKind::relay, clarity, 60, {}, true, {2'500'000, 30, 300'000}},
    {"relay transfer and limit",
     PathKind::relay,
     clarity,
     60,
     3'000'000,
     true,
     {2'250'000, 30, 300'000}},
    {"relay limit binds", PathKind::relay, clarity, 60, 1'000'000, false, {750'000, 15, 300'000}},
    {"relay limit below floor",
     PathKind::relay,
     clarity,
     60,
     100'000,
     false,
     {150'000, 15, 100'000}},
    {"relay limit above tier",
     PathKind::relay,
     clarity,
     60,
     5'000'000,
     false,
     {3'000'000, 30, 300'000}},
    {"relay limit at 1.5M keeps fps",
     PathKind::relay,
     clarity,
     60,
     1'500'000,
     false,
     {1'125'000, 30, 300'000}},
    {"relay limit 0", PathKind::relay, clarity, 60, 0, false, {3'000'000, 30, 300'000}},
    {"limit off relay", PathKind::direct, clarity, 60, 100'000, true, {10'000'000, 60, 300'000}},
    {"5 fps", PathKind::lan, clarity, 5, {}, false, {25'000'000, 15, 300'000}},
    {"120 fps", PathKind::lan, clarity, 120, {}, false, {25'000'000, 60, 300'000}},
    {"negative fps",
     PathKind::lan,
     clarity,
     std::numeric_limits<std::int64_t>::min(),
     {},
     false,
     {25'000'000, 15, 300'000}},
    {"huge fps",
     PathKind::relay,
     clarity,
     std::numeric_limits<std::int64_t>::max(),
     {},
     false,
     {3'000'000, 30, 300'000}},
    // Three quarters of these do not fit int64: the share saturates and never binds.
    {"largest limit", PathKind::relay, clarity, 60, u64max, false, {3'000'000, 30, 300'000}},
    {"limit 2^63", PathKind::relay, clarity, 60, 1ull << 63, true, {2'500'000, 30, 300'000}},
};

TEST(VideoBitratePolicy, EffectiveLimitsTable) {
    const auto policy = VideoBitratePolicy::defaults();
    for (const auto& c : policyCases) {
        const ControlVideoPrefs prefs{c.mode, c.fps, std::nullopt};
        EXPECT_EQ(policy.effectiveLimits(c.kind, prefs, c.rateLimit, c.transfer), c.expected)
            << c.name;
    }
}

TEST(VideoBitratePolicy, FloorsHoldUnderLowTiers) {
    auto policy = VideoBitratePolicy::defaults();
    policy.lan.maxBitrateBps = 200'000;
    // The 200,000 tier is lifted to 300,000, and the minimum goes down to 150,000 so that it stays
    // below the maximum.
    EXPECT_EQ(policy.effectiveLimits(PathKind::lan, {clarity, 60, {}}, {}, false),
              (VideoEffectiveLimits{300'000, 60, 150'000}));
    policy.lan.maxFramerate = 10;  // a tier below 15 fps gives 15
    EXPECT_EQ(policy.effectiveLimits(PathKind::lan, {clarity, 60, {}}, {}, false).maxFramerate, 15);
}

TEST(VideoBitratePolicy, DefaultsAndConstruction) {
    const VideoPathTierLimits lan{25'000'000, 60, 300'000}, direct{10'000'000, 60, 300'000},
        relay{3'000'000, 30, 300'000};
    // The fourth argument is the tier of the unknown path. Left empty, that path gets the direct
    // figures: the table expects 10,000,000 for both.
    EXPECT_EQ(VideoBitratePolicy::defaults(),
              VideoBitratePolicy::make(lan, direct, relay, std::nullopt, 125'000, 2'500'000));
    const auto custom =
        VideoBitratePolicy::make(lan, direct, relay, VideoPathTierLimits{1, 2, 3}, 1, 2);
    EXPECT_EQ(custom.limits(PathKind::unknown), (VideoPathTierLimits{1, 2, 3}));
    EXPECT_EQ(custom.limits(PathKind::relay), relay);
    EXPECT_NE(custom, VideoBitratePolicy::defaults());
}

}  // namespace
}  // namespace kx
