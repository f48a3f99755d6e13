#pragma once
// ServerClockEstimator: an anchor of the signaling server's clock, taken from one server time
// sample (a login answer or a pong) and carried forward on the local monotonic clock. The
// estimate never runs backwards from the anchor. Server times come from outside: the arithmetic
// saturates, and a sample implausibly far from the local wall clock is ignored.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kx {

struct ServerClockEstimator {
    // Largest one-way delay added to a sample.
    static constexpr std::int64_t maxHalfRttMs = 5000;
    // Samples whose server time is further than this from the local wall clock are ignored.
    static constexpr std::uint64_t maxPlausibleOffsetMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::years(10)).count();

    std::optional<std::int64_t> anchorServerTimeMs;    // server time at the anchor instant
    std::optional<std::int64_t> anchorMonotonicMs;     // local monotonic reading then
    std::optional<std::int64_t> lastObservedOffsetMs;  // anchor server time minus local wall time

    // Re-anchors at serverTimeMs plus halfRttMs (clamped to 0...5000); ignores a sample more
    // than maxPlausibleOffsetMs away from localWallMs.
    void recordSample(std::int64_t serverTimeMs, std::int64_t localMonotonicMs,
                      std::int64_t localWallMs, std::int64_t halfRttMs);

    // The server time at a monotonic reading; a reading before the anchor gives the anchor.
    std::optional<std::int64_t> estimatedServerTimeMs(std::int64_t atMonotonicMs) const;

    // The estimate at localMonotonicMs minus localWallTimeMs: positive when the server is ahead.
    std::optional<std::int64_t> clockOffsetMs(std::int64_t localWallTimeMs,
                                              std::int64_t localMonotonicMs) const;

    // The one-way delay of a measured round trip: 0 below -1 ms, else half of it (toward zero),
    // at most maxHalfRttMs.
    static std::int64_t oneWayDelayMs(std::int64_t roundTripMs);

    bool operator==(const ServerClockEstimator&) const = default;
};

}  // namespace kx
