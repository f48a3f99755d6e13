#pragma once
// SessionStatsPayload: one 2-second measurement of a running session (path, round trip, loss,
// byte counters, frame rates, video size, bitrate, load, thermal state and a few WebRTC
// counters). The host sends it as the control channel's "stats" message; both session
// controllers report it to their applications. No field is checked for plausibility.

#include <cstdint>
#include <optional>
#include <tuple>

#include "protocol/JSONCodec.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

// Byte counters of one direction, by traffic category; always nested.
struct TrafficCategoryBytes {
    std::uint64_t video = 0;
    std::uint64_t audio = 0;
    std::uint64_t data = 0;  // both producers write 0
    std::uint64_t file = 0;  // both producers write 0

    static constexpr auto jsonFields() {
        using M = TrafficCategoryBytes;
        return std::tuple{json::field("video", &M::video), json::field("audio", &M::audio),
                          json::field("data", &M::data), json::field("file", &M::file)};
    }
    bool operator==(const TrafficCategoryBytes&) const = default;
};

struct SessionStatsPayload {
    PathKind pathKind{};
    std::optional<IPFamily> family;
    double rttMs = 0;
    double lossPct = 0;              // video loss over the last interval, percent
    TrafficCategoryBytes bytesSent;  // cumulative since the WebRTC connection started
    TrafficCategoryBytes bytesRecv;
    double captureFps = 0;  // host only
    double encodeFps = 0;   // host only
    double decodeFps = 0;   // viewer only
    double renderFps = 0;   // viewer only
    std::int64_t width = 0;
    std::int64_t height = 0;
    double bitrateKbps = 0;  // sent video on the host, received video on the viewer
    double cpuPct = 0;       // host process load
    ThermalStateLevel thermalState{};
    std::optional<std::int64_t> packetsLost;
    std::optional<double> jitterMs;
    std::optional<std::uint64_t> freezeCount;
    std::optional<double> totalFreezesDurationSec;
    std::optional<double> availableOutgoingBitrateKbps;

    static constexpr auto jsonFields() {
        using M = SessionStatsPayload;
        return std::tuple{
            json::field("pathKind", &M::pathKind),
            json::field("family", &M::family),
            json::field("rttMs", &M::rttMs),
            json::field("lossPct", &M::lossPct),
            json::field("bytesSent", &M::bytesSent),
            json::field("bytesRecv", &M::bytesRecv),
            json::field("captureFps", &M::captureFps),
            json::field("encodeFps", &M::encodeFps),
            json::field("decodeFps", &M::decodeFps),
            json::field("renderFps", &M::renderFps),
            json::field("width", &M::width),
            json::field("height", &M::height),
            json::field("bitrateKbps", &M::bitrateKbps),
            json::field("cpuPct", &M::cpuPct),
            json::field("thermalState", &M::thermalState),
            json::field("packetsLost", &M::packetsLost),
            json::field("jitterMs", &M::jitterMs),
            json::field("freezeCount", &M::freezeCount),
            json::field("totalFreezesDurationSec", &M::totalFreezesDurationSec),
            json::field("availableOutgoingBitrateKbps", &M::availableOutgoingBitrateKbps),
        };
    }
    bool operator==(const SessionStatsPayload&) const = default;
};

}  // namespace kx
