#pragma once
// VideoBitratePolicy: how much video the host may send, by the kind of path, capped by the
// viewer's quality mode and frame rate, tightened on a relay while a file transfer runs or
// when the relay announced a rate limit. A pure value with one computation.

#include <cstdint>
#include <optional>

#include "protocol/ControlChannelMessage.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct VideoPathTierLimits {
    std::int64_t maxBitrateBps = 0;
    std::int64_t maxFramerate = 0;
    std::int64_t minBitrateBps = 0;
    bool operator==(const VideoPathTierLimits&) const = default;
};

// What the video sender is given (applyVideoSenderLimits).
struct VideoEffectiveLimits {
    std::int64_t maxBitrateBps = 0;
    std::int64_t maxFramerate = 0;
    std::int64_t minBitrateBps = 0;
    bool operator==(const VideoEffectiveLimits&) const = default;
};

struct VideoBitratePolicy {
    VideoPathTierLimits lan;
    VideoPathTierLimits direct;
    VideoPathTierLimits relay;
    VideoPathTierLimits unknown;
    std::uint64_t relayFileTransferMaxBytesPerSecond = 0;  // carried, not used below
    std::int64_t relayFileTransferVideoCapBps = 0;

    // lan 25 Mbps / 60 fps, direct and unknown 10 Mbps / 60, relay 3 Mbps / 30, each at
    // least 300 kbps; 125000 B/s and a 2.5 Mbps video cap during relay file transfers.
    static VideoBitratePolicy defaults();
    // Without an unknown tier it is a copy of direct.
    static VideoBitratePolicy make(VideoPathTierLimits lan, VideoPathTierLimits direct,
                                   VideoPathTierLimits relay,
                                   std::optional<VideoPathTierLimits> unknown,
                                   std::uint64_t relayFileTransferMaxBytesPerSecond,
                                   std::int64_t relayFileTransferVideoCapBps);

    const VideoPathTierLimits& limits(PathKind kind) const;

    // The sender's limits for the path kind, the viewer's mode and maxFps (any value), the
    // relay's announced rate limit (none or 0: none) and whether a relay file transfer runs.
    // A rate limit whose three quarters do not fit int64 saturates and never binds.
    VideoEffectiveLimits effectiveLimits(PathKind kind, const ControlVideoPrefs& prefs,
                                         std::optional<std::uint64_t> relayRateLimitBps,
                                         bool relayFileTransferActive) const;

    static std::int64_t qualityCeilingBps(VideoQualityMode mode);

    bool operator==(const VideoBitratePolicy&) const = default;
};

}  // namespace kx
