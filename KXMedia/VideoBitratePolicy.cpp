#include "KXMedia/VideoBitratePolicy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kx {

namespace {
constexpr std::int64_t maximumFloorBps = 300'000;
constexpr std::int64_t rateLimitedFloorBps = 150'000;
constexpr double rateLimitShare = 0.75;
constexpr std::uint64_t slowRelayBps = 1'500'000;
constexpr std::int64_t lowestFps = 15;
constexpr std::int64_t highestFps = 60;
constexpr std::int64_t lowestMinimumBps = 100'000;

// ⌊0.75 × limit⌋ in double precision, saturated at the int64 maximum.
std::int64_t rateLimitShareBps(std::uint64_t limit) {
    const double share = std::floor(rateLimitShare * static_cast<double>(limit));
    constexpr double beyond = 9223372036854775808.0;  // 2^63
    if (share >= beyond) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(share);
}
}  // namespace

VideoBitratePolicy VideoBitratePolicy::defaults() {
    return make({25'000'000, 60, 300'000}, {10'000'000, 60, 300'000}, {3'000'000, 30, 300'000},
                VideoPathTierLimits{10'000'000, 60, 300'000}, 125'000, 2'500'000);
}

VideoBitratePolicy VideoBitratePolicy::make(VideoPathTierLimits lan, VideoPathTierLimits direct,
                                            VideoPathTierLimits relay,
                                            std::optional<VideoPathTierLimits> unknown,
                                            std::uint64_t relayFileTransferMaxBytesPerSecond,
                                            std::int64_t relayFileTransferVideoCapBps) {
    return {lan,
            direct,
            relay,
            unknown.value_or(direct),
            relayFileTransferMaxBytesPerSecond,
            relayFileTransferVideoCapBps};
}

const VideoPathTierLimits& VideoBitratePolicy::limits(PathKind kind) const {
    switch (kind) {
        case PathKind::lan:
            return lan;
        case PathKind::direct:
            return direct;
        case PathKind::relay:
            return relay;
        case PathKind::unknown:
            break;
    }
    return unknown;
}

std::int64_t VideoBitratePolicy::qualityCeilingBps(VideoQualityMode mode) {
    switch (mode) {
        case VideoQualityMode::clarity:
            return 25'000'000;
        case VideoQualityMode::balanced:
            return 10'000'000;
        case VideoQualityMode::smooth:
            break;
    }
    return 4'000'000;
}

VideoEffectiveLimits VideoBitratePolicy::effectiveLimits(
    PathKind kind, const ControlVideoPrefs& prefs, std::optional<std::uint64_t> relayRateLimitBps,
    bool relayFileTransferActive) const {
    const VideoPathTierLimits& tier = limits(kind);
    std::int64_t ceiling = tier.maxBitrateBps;
    std::int64_t fpsCeiling = tier.maxFramerate;
    std::int64_t floor = maximumFloorBps;

    if (kind == PathKind::relay) {
        if (relayFileTransferActive) ceiling = std::min(ceiling, relayFileTransferVideoCapBps);
        if (relayRateLimitBps && *relayRateLimitBps != 0) {
            const std::int64_t share =
                std::max(rateLimitShareBps(*relayRateLimitBps), rateLimitedFloorBps);
            if (share < ceiling) floor = rateLimitedFloorBps;
            ceiling = std::min(ceiling, share);
            if (*relayRateLimitBps < slowRelayBps && fpsCeiling >= lowestFps)
                fpsCeiling = lowestFps;
        }
    }

    const std::int64_t maximum = std::max(std::min(ceiling, qualityCeilingBps(prefs.mode)), floor);
    std::int64_t fps = lowestFps;
    if (fpsCeiling >= lowestFps)
        fps = std::min({std::max(prefs.maxFps, lowestFps), fpsCeiling, highestFps});
    const std::int64_t minimum =
        std::max(std::min(maximum / 2, tier.minBitrateBps), lowestMinimumBps);
    return {maximum, fps, minimum};
}

}  // namespace kx
