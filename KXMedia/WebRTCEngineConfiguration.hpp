#pragma once
// WebRTCEngineConfiguration: what one engine is built with.

#include <cstdint>
#include <string>

#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct WebRTCEngineConfiguration {
    DeviceRole role = DeviceRole::host;  // decides tracks, transceivers and channels
    bool disableNetworkMonitor = false;
    bool useCustomAudioDevice = true;        // the engine owns a CustomAudioDevice
    bool disableHostAudioProcessing = true;  // host only: no echo cancellation, AGC, ...
    double audioSampleRate = 48000;
    std::int64_t audioInputChannels = 2;
    std::int64_t audioOutputChannels = 2;
    // Compared without regard to case. H264 by default, encoded by the engine's own
    // multi-threaded encoder: 1080p60 push-to-decoded in about 7 ms against 16 ms for VP8
    // (kx_bench_webrtc). The capability texts peers read are not changed by it.
    std::string preferredVideoCodec = "H264";
    bool enableAudio = true;
    bool enableVideo = true;  // host: the screen-cast track; viewer: the receive-only transceiver

    // What the session controllers build their engine with.
    static WebRTCEngineConfiguration forSession(DeviceRole role);

    bool operator==(const WebRTCEngineConfiguration&) const = default;
};

}  // namespace kx
