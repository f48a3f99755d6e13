#pragma once
// WebRTCEngineStats: one statistics snapshot of an engine, and the names of the connection
// states that the state callbacks and the statistics report.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

enum class ICEConnectionState {
    new_,
    checking,
    connected,
    completed,
    failed,
    disconnected,
    closed,
    count  // the library's end marker
};
enum class PeerConnectionState { new_, connecting, connected, disconnected, failed, closed };

// "new", "checking", ...; a value outside the enumeration reads "unknown".
std::string iceConnectionStateName(ICEConnectionState state);
std::string peerConnectionStateName(PeerConnectionState state);

struct WebRTCEngineStats {
    std::string iceConnectionState;
    std::string peerConnectionState;
    std::optional<std::string> encoderImplementation;
    std::optional<std::string> decoderImplementation;
    std::optional<std::string> videoCodecMime;
    std::optional<std::string> audioCodecMime;
    std::uint64_t videoFramesSent = 0;
    std::uint64_t videoFramesReceived = 0;
    std::uint64_t videoFramesDecoded = 0;
    std::uint64_t videoBytesSent = 0;
    std::uint64_t videoBytesReceived = 0;
    std::uint64_t audioBytesSent = 0;
    std::uint64_t audioBytesReceived = 0;
    std::optional<double> audioLevel;
    // The receiver's jitter buffer: the summed time each emitted sample spent in it, and the
    // samples emitted; the delay over an interval is the difference of the first over the
    // difference of the second.
    double audioJitterBufferDelaySec = 0;
    std::uint64_t audioJitterBufferEmittedCount = 0;
    std::optional<double> currentRoundTripTimeMs;
    std::int64_t videoWidth = 0;
    std::int64_t videoHeight = 0;
    double videoFps = 0;
    std::uint64_t videoPacketsSent = 0;
    std::uint64_t videoPacketsReceived = 0;
    std::int64_t videoPacketsLost = 0;
    std::optional<double> remoteFractionLost;  // 0 to 1
    std::optional<double> videoJitterMs;
    std::uint64_t videoFreezeCount = 0;
    double videoTotalFreezesDurationSec = 0;
    std::optional<double> availableOutgoingBitrateBps;
    std::vector<std::string> candidatePairDiagnostics;  // one line per candidate pair

    // The record a statistics query starts from (and what it gives when it has nothing else):
    // the two state names, everything else zero, none or empty.
    static WebRTCEngineStats seed(std::string iceConnectionState, std::string peerConnectionState);

    bool operator==(const WebRTCEngineStats&) const = default;
};

}  // namespace kx
