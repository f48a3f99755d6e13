#include "KXSession/ServerClockEstimator.hpp"

#include <algorithm>

#include "runtime/SaturatingArithmetic.hpp"

namespace kx {

void ServerClockEstimator::recordSample(std::int64_t serverTimeMs, std::int64_t localMonotonicMs,
                                        std::int64_t localWallMs, std::int64_t halfRttMs) {
    if (absoluteDistance(serverTimeMs, localWallMs) > maxPlausibleOffsetMs) return;
    std::int64_t delay = std::clamp<std::int64_t>(halfRttMs, 0, maxHalfRttMs);
    anchorServerTimeMs = saturatingAdd(serverTimeMs, delay);
    anchorMonotonicMs = localMonotonicMs;
    lastObservedOffsetMs = saturatingSub(*anchorServerTimeMs, localWallMs);
}

std::optional<std::int64_t> ServerClockEstimator::estimatedServerTimeMs(
    std::int64_t atMonotonicMs) const {
    if (!anchorServerTimeMs || !anchorMonotonicMs) return std::nullopt;
    const std::int64_t elapsed = saturatingSub(atMonotonicMs, *anchorMonotonicMs);
    return saturatingAdd(*anchorServerTimeMs, std::max<std::int64_t>(0, elapsed));
}

std::optional<std::int64_t> ServerClockEstimator::clockOffsetMs(
    std::int64_t localWallTimeMs, std::int64_t localMonotonicMs) const {
    auto estimate = estimatedServerTimeMs(localMonotonicMs);
    if (!estimate) return std::nullopt;
    return saturatingSub(*estimate, localWallTimeMs);
}

std::int64_t ServerClockEstimator::oneWayDelayMs(std::int64_t roundTripMs) {
    if (roundTripMs < -1) return 0;
    return std::min<std::int64_t>(roundTripMs / 2, maxHalfRttMs);
}

}  // namespace kx
