#pragma once
// NativeWebRTCEngine: the WebRTCEngine on the WebRTC library. This header names no library
// type; only the engine's own sources in this folder include the library.
//
// Each engine owns its three library threads ("kx-rtc-network", "kx-rtc-worker" and
// "kx-rtc-signal": names fit the system's 15 characters), a peer-connection factory made with
// the custom audio device, Opus both ways, the built-in video codecs with the preferred one
// first (H264 encoded by our multi-threaded x264 encoder, X264VideoEncoder.hpp; every encoder
// sized by the CPUs the process may use) and the audio processing module, a network manager
// that lists only the loopback interface, the library's data-channel transport advertising a
// 256 KiB receive window with 1340-byte packets, and an ECDSA P-256 certificate valid for 30
// days. Nothing in the library's
// callbacks owns the engine; the last owner (a session controller, on its executor) tears down
// in the order peer connection, factory, threads. Destroy it on any thread but the library's.
//
// The 5 ms polls of openDataChannel and waitForBufferedAmount run on timers.

#include <cstddef>
#include <memory>

#include "KXMedia/WebRTCEngine.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class NativeWebRTCEngine final : public WebRTCEngine {
    struct Private {};

  public:
    // An engine whose DTLS handshake failed cannot be torn down (the library aborts): it is
    // kept until the process ends. Once this many are kept, make refuses every engine.
    static constexpr std::size_t maxLeftoverEngines = 4;
    // The library's task-queue threads run at normal priority; an audio one may stay real-time
    // up to this priority.
    static constexpr int audioRealtimePriorityCap = 10;

    // Throws WebRTCEngineError (failedToGenerateCertificate, failedToCreatePeerConnection, also
    // when maxLeftoverEngines are kept). timers must outlive the engine and every operation
    // awaited on it.
    static std::shared_ptr<NativeWebRTCEngine> make(const WebRTCEngineConfiguration& configuration,
                                                    Timers& timers);
    NativeWebRTCEngine(Private, const WebRTCEngineConfiguration& configuration, Timers& timers);
    ~NativeWebRTCEngine() override;

    // One description per codec of the built-in encoder and decoder factories: the name, or
    // the name and "(key=value;...)" sorted by key.
    static std::vector<std::string> supportedVideoEncoderCodecs();
    static std::vector<std::string> supportedVideoDecoderCodecs();

    const WebRTCEngineConfiguration& configuration() const override;
    std::shared_ptr<CustomAudioDevice> customAudioDevice() const override;
    void close() override;
    bool isClosed() const override;
    bool hasHostVideoSource() const override;
    using WebRTCEngine::pushHostVideoFrame;
    void pushHostVideoFrame(const PixelBuffer& frame, std::int64_t width, std::int64_t height,
                            std::int64_t timestampNs, VideoRotation rotation) override;
    void requestHostKeyFrame() override;
    bool hasLocalAudioTrack() const override;
    void setLocalAudioEnabled(bool enabled) override;
    void setRemoteAudioEnabled(bool enabled) override;
    Task<std::string> createOffer() override;
    Task<std::string> acceptOfferAndCreateAnswer(std::string remoteOfferSDP,
                                                 std::uint16_t localLoopbackBridgePort,
                                                 bool deferLoopbackCandidate) override;
    Task<void> acceptAnswer(std::string remoteAnswerSDP, std::uint16_t localLoopbackBridgePort,
                            bool deferLoopbackCandidate) override;
    Task<void> allowLoopbackCandidate() override;
    bool isLoopbackCandidateInjected() const override;
    std::vector<std::string> gatheredCandidates() const override;
    void sendData(const std::vector<std::uint8_t>& bytes, const std::string& label,
                  bool isBinary) override;
    Task<void> openDataChannel(std::string label, bool ordered,
                               std::optional<std::int32_t> maxRetransmits,
                               std::int64_t timeoutMs) override;
    Task<void> waitForBufferedAmount(std::string label, std::uint64_t threshold,
                                     std::int64_t timeoutMs) override;
    void closeDataChannel(const std::string& label) override;
    std::optional<std::uint64_t> bufferedAmount(const std::string& label) const override;
    bool isDataChannelOpen(const std::string& label) const override;
    void applyVideoSenderLimits(std::int64_t maxBitrateBps, std::int64_t minBitrateBps,
                                std::int64_t maxFramerate) override;
    VideoEncodingLimits currentVideoEncodingLimits() const override;
    void addRemoteVideoRenderer(std::shared_ptr<VideoRenderer> renderer) override;
    void removeRemoteVideoRenderer(const std::shared_ptr<VideoRenderer>& renderer) override;
    Task<WebRTCEngineStats> collectStats() override;

    // For tests: the settings a data channel was made or received with; none when absent.
    struct ChannelSettings {
        bool ordered = true;
        std::optional<std::int32_t> maxRetransmits;
    };
    std::optional<ChannelSettings> channelSettings(const std::string& label) const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

class NativeWebRTCEngineFactory final : public WebRTCEngineFactory {
  public:
    explicit NativeWebRTCEngineFactory(Timers& timers) : timers_(timers) {}
    std::shared_ptr<WebRTCEngine> makeEngine(
        const WebRTCEngineConfiguration& configuration) override {
        return NativeWebRTCEngine::make(configuration, timers_);
    }

  private:
    Timers& timers_;
};

}  // namespace kx
