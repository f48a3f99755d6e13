#pragma once
// FakeWebRTCEngine: the engine of the session controllers' tests. It keeps the whole contract
// of WebRTCEngine without any media library:
// - offers and answers are scripted SDP texts (defaults carry candidate lines, so the
//   stripping shows), rewritten exactly as the real engine rewrites them;
// - the connection comes up on the test's clock (ManualTimers): connectDelayMs after the
//   loopback candidate is added (on both sides when paired), channels open
//   channelOpenDelayMs later; an unpaired host then sees the viewer's four fixed channels
//   arrive as remote-opened channels;
// - a send buffer per channel that drains at drainBytesPerMs and refuses a send beyond
//   sendBufferLimit, like the library;
// - sends, sender limits, pushed frames and added candidates are recorded; statistics and
//   failures are scripted; an SDP or statistics step can be held until released or closed;
// - every callback is delivered from a real thread of the fake's own (drainEvents() waits
//   for what is in flight);
// - paired mode (join or a pairing factory): an offer and answer and the data-channel
//   messages pass between a host-side and a viewer-side fake.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KXMedia/FakeCustomAudioDevice.hpp"
#include "KXMedia/WebRTCEngine.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

struct FakeWebRTCEngineOptions {
    std::int64_t connectDelayMs = 30;
    std::int64_t channelOpenDelayMs = 120;
    std::uint64_t drainBytesPerMs = 10'000;     // 0: the send buffer never drains
    std::uint64_t sendBufferLimit = 16u << 20;  // a send beyond this is refused
    bool announceFixedChannelsOnHost = true;    // unpaired host: the viewer's channels arrive
};

// The SDP and statistics steps a test can fail or hold.
enum class FakeEngineStep { createOffer, createAnswer, setRemoteDescription, addCandidate, stats };

struct FakeSentMessage {
    std::string label;
    std::vector<std::uint8_t> bytes;
    bool isBinary = false;
    bool operator==(const FakeSentMessage&) const = default;
};

// One applyVideoSenderLimits as it reached the sender and the bandwidth estimator.
struct FakeSenderLimits {
    std::int64_t maxBitrateBps = 0;
    std::int64_t minBitrateBps = 0;  // after the cut to [100000, max / 2]
    std::int64_t maxFramerate = 0;
    double scaleResolutionDownBy = 1.0;
    bool balancedDegradation = false;  // else maintain-resolution
    std::int64_t bweMinBitrateBps = 0;
    std::optional<std::int64_t> bweCurrentBitrateBps;
    std::int64_t bweMaxBitrateBps = 0;
    bool operator==(const FakeSenderLimits&) const = default;
};

struct FakeChannelSettings {
    bool ordered = true;
    std::optional<std::int32_t> maxRetransmits;
    bool remoteOpened = false;
    bool operator==(const FakeChannelSettings&) const = default;
};

class FakeWebRTCEngine final : public WebRTCEngine {
    struct Private {};

  public:
    // Timers drive the connection and the 5 ms polls; their callbacks run on executor.
    static std::shared_ptr<FakeWebRTCEngine> make(WebRTCEngineConfiguration configuration,
                                                  Executor& executor, Timers& timers,
                                                  FakeWebRTCEngineOptions options = {});
    FakeWebRTCEngine(Private, WebRTCEngineConfiguration configuration, Executor& executor,
                     Timers& timers, FakeWebRTCEngineOptions options);
    ~FakeWebRTCEngine() override;

    // Joins a host-side and a viewer-side fake: what one sends the other receives.
    static void join(const std::shared_ptr<FakeWebRTCEngine>& host,
                     const std::shared_ptr<FakeWebRTCEngine>& viewer);

    // --- WebRTCEngine ---
    const WebRTCEngineConfiguration& configuration() const override { return configuration_; }
    std::shared_ptr<CustomAudioDevice> customAudioDevice() const override { return audio_; }
    void close() override;
    bool isClosed() const override;
    bool hasHostVideoSource() const override;
    using WebRTCEngine::pushHostVideoFrame;
    void pushHostVideoFrame(const PixelBuffer& frame, std::int64_t width, std::int64_t height,
                            std::int64_t timestampNs, VideoRotation rotation) override;
    void requestHostKeyFrame() override;
    bool hasLocalAudioTrack() const override { return configuration_.enableAudio; }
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

    // --- scripting ---
    // The texts the "library" produces before the engine's rewriting.
    void scriptOffer(std::string sdp);
    void scriptAnswer(std::string sdp);
    // The next run of step fails with sdpOperationFailed(text) (stats: ignored, never fails).
    void failNext(FakeEngineStep step, std::string text);
    // The next run of step waits until releaseHeld() or close().
    void holdNext(FakeEngineStep step);
    void releaseHeld();
    std::size_t heldCount() const;
    // The next statistics queries give this record (state names filled in by the engine).
    void scriptStats(WebRTCEngineStats stats);
    // Channel creation under label is refused; or the channel is made but never opens.
    void refuseChannel(const std::string& label);
    void keepChannelConnecting(const std::string& label);
    void setBufferedAmount(const std::string& label, std::uint64_t amount);

    // Events as if the peer or the library caused them; delivered from the fake's thread.
    void remoteOpensChannel(const std::string& label);
    void remoteSendsMessage(const std::string& label, std::vector<std::uint8_t> bytes,
                            bool isBinary);
    void remoteClosesChannel(const std::string& label);
    void changeConnectionStates(ICEConnectionState ice, PeerConnectionState pc);
    void gatherLocalCandidate(const std::string& line);
    void attachRemoteVideoTrack(const std::string& trackId);
    void deliverRemoteVideoFrame(RemoteVideoFrame frame);

    // Waits until every event queued so far has been delivered. Not from a callback.
    void drainEvents();

    // --- read-back ---
    std::shared_ptr<FakeCustomAudioDevice> fakeAudioDevice() const { return audio_; }
    std::vector<FakeSentMessage> sentMessages() const;
    std::vector<FakeSenderLimits> appliedSenderLimits() const;
    std::vector<std::string> addedRemoteCandidates() const;  // "mid|candidate line"
    std::optional<std::string> localDescription() const;
    std::optional<std::string> remoteDescription() const;
    std::optional<FakeChannelSettings> channelSettings(const std::string& label) const;
    std::vector<std::string> channelLabels() const;
    std::uint64_t pushedFrameCount() const;
    // How many key frames were asked for with requestHostKeyFrame() (host with video).
    std::uint64_t keyFrameRequestCount() const;
    std::optional<bool> localAudioEnabled() const;  // none without a local track
    bool remoteAudioEnabled() const;
    std::size_t rendererCount() const;
    std::optional<std::uint64_t> audioSenderMaxBitrateBps() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with timers and the event thread, never the engine
    WebRTCEngineConfiguration configuration_;
    std::shared_ptr<FakeCustomAudioDevice> audio_;
};

// Makes fakes on one clock; in pairing mode each engine is joined with the latest unjoined
// engine of the other role, so that a viewer controller and a host controller in one test
// talk to each other.
class FakeWebRTCEngineFactory final : public WebRTCEngineFactory {
  public:
    FakeWebRTCEngineFactory(Executor& executor, Timers& timers,
                            FakeWebRTCEngineOptions options = {});

    std::shared_ptr<WebRTCEngine> makeEngine(
        const WebRTCEngineConfiguration& configuration) override;

    void setPairing(bool pairing);
    // The next makeEngine throws this error.
    void failNextEngine(WebRTCEngineError error);
    // The engines made so far that still exist, oldest first.
    std::vector<std::shared_ptr<FakeWebRTCEngine>> engines() const;
    std::shared_ptr<FakeWebRTCEngine> latest(DeviceRole role) const;
    std::size_t madeCount() const;

  private:
    Executor& executor_;
    Timers& timers_;
    FakeWebRTCEngineOptions options_;
    mutable std::mutex mutex_;
    bool pairing_ = false;
    std::optional<WebRTCEngineError> failNext_;
    std::vector<std::weak_ptr<FakeWebRTCEngine>> made_;
    std::weak_ptr<FakeWebRTCEngine> unjoined_;
};

}  // namespace kx
