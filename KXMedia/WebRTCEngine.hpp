#pragma once
// WebRTCEngine: one WebRTC peer connection for one session, as the session controllers see
// it. The viewer offers and the host answers; neither exchanges ICE candidates: every SDP that
// leaves or enters the engine has its candidate lines removed, and each side gives its peer
// connection one remote candidate of its own, UDP on 127.0.0.1 at the port of the session's
// loopback bridge (deferred until allowLoopbackCandidate() when the path is not ready yet).
// Video, sound and the data channels "control", "input", "pointer", "clip" and "file-" +
// transfer id then travel over the session's own UDP path.
//
// Implementations: the engine on the WebRTC library (its own library, linked only by programs
// and its tests) and FakeWebRTCEngine (controller tests). Both pass WebRTCEngineContract.
//
// The contract every implementation keeps:
// - Every awaited operation completes once close() has run: a pending or later createOffer,
//   acceptOfferAndCreateAnswer, acceptAnswer, allowLoopbackCandidate or openDataChannel ends
//   with a WebRTCEngineError, waitForBufferedAmount returns, and collectStats gives the seed
//   record (state names, everything else zero). Nothing waits forever on a closed engine.
// - After close(): sendData/sendText throw dataChannelNotOpen; pushHostVideoFrame, the audio
//   switches, sender limits, renderer changes and the custom audio device are harmless
//   no-ops; close() itself is idempotent and also runs on destruction.
// - The engine's lock is private. Controllers never take it: addRemoteVideoRenderer,
//   removeRemoteVideoRenderer and closeDataChannel do their own locking, and the engine never
//   holds its lock while it calls a callback, the library, or reads a channel's state.
// - Callbacks run on one of the engine's own threads (never the caller's), without any engine
//   lock held; each may be replaced at any time, also while events are being delivered. They
//   survive close(), and late events may still arrive through them. A callback must not
//   destroy the engine; hop to an executor (ActorBox) instead.
// - The engine's threads hold no owning reference to it, so the last owner is always the
//   session controller. Destruction is safe on any thread that is not one of the engine's.
// - The asynchronous operations may be awaited from any executor and resume the caller there.
//   One whose engine is released meanwhile stays safe and completes as after close().
//
// Names used by the session controllers' descriptions for six of these operations:
//   activateLoopbackCandidateIfReady -> allowLoopbackCandidate
//   configureVideoSender             -> applyVideoSenderLimits
//   currentVideoSenderLimits         -> currentVideoEncodingLimits
//   detachVideoRenderer              -> removeRemoteVideoRenderer
//   ensureOpenDataChannel            -> openDataChannel
//   waitForDataChannelDrain          -> waitForBufferedAmount
// and registerExternalRenderer "with the engine's lock held" + adding to the returned track
// is addRemoteVideoRenderer (the engine locks itself). hostVideoSource/dummyCapturer are
// pushHostVideoFrame; localAudioTrack's enabled flag is setLocalAudioEnabled.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KXMedia/CustomAudioDevice.hpp"
#include "KXMedia/VideoFrames.hpp"
#include "KXMedia/WebRTCEngineConfiguration.hpp"
#include "KXMedia/WebRTCEngineError.hpp"
#include "KXMedia/WebRTCEngineStats.hpp"
#include "runtime/Task.hpp"

namespace kx {

// What the video sender's first encoding carries; none where unset.
struct VideoEncodingLimits {
    std::optional<std::int64_t> maxBitrateBps;
    std::optional<std::int64_t> minBitrateBps;
    std::optional<std::int64_t> maxFramerate;
    bool operator==(const VideoEncodingLimits&) const = default;
};

// The ten callback properties. Each is optional; an unset one is skipped. Setting and calling
// are safe against each other: a call runs the function that was set when it started.
class WebRTCEngineCallbacks {
  public:
    using LabelFn = std::function<void(const std::string& label)>;
    using TextFn = std::function<void(const std::string& text)>;
    using MessageFn = std::function<void(const std::string& label,
                                         const std::vector<std::uint8_t>& bytes, bool isBinary)>;
    using AmountFn = std::function<void(const std::string& label, std::uint64_t amount)>;
    using FrameInfoFn = std::function<void(const WebRTCVideoFrameInfo& frame)>;
    using FrameFn = std::function<void(const RemoteVideoFrame& frame)>;

    void setOnGatheredLocalCandidate(TextFn fn) { set(gatheredLocalCandidate_, std::move(fn)); }
    void setOnICEConnectionStateChange(TextFn fn) { set(iceState_, std::move(fn)); }
    void setOnPeerConnectionStateChange(TextFn fn) { set(pcState_, std::move(fn)); }
    void setOnDataChannelOpen(LabelFn fn) { set(channelOpen_, std::move(fn)); }
    void setOnDataChannelClose(LabelFn fn) { set(channelClose_, std::move(fn)); }
    void setOnDataChannelMessage(MessageFn fn) { set(message_, std::move(fn)); }
    void setOnDataChannelBufferedAmountChange(AmountFn fn) { set(amount_, std::move(fn)); }
    void setOnRemoteVideoFrame(FrameInfoFn fn) { set(frameInfo_, std::move(fn)); }
    void setOnRemoteVideoRTCFrame(FrameFn fn) { set(frame_, std::move(fn)); }
    // Called with the attached track's id.
    void setOnRemoteVideoTrackAttached(TextFn fn) { set(trackAttached_, std::move(fn)); }

    // For implementations: call the current function, if any, outside every lock.
    void gatheredLocalCandidate(const std::string& line) const {
        call(gatheredLocalCandidate_, line);
    }
    void iceConnectionStateChange(const std::string& name) const { call(iceState_, name); }
    void peerConnectionStateChange(const std::string& name) const { call(pcState_, name); }
    void dataChannelOpen(const std::string& label) const { call(channelOpen_, label); }
    void dataChannelClose(const std::string& label) const { call(channelClose_, label); }
    void dataChannelMessage(const std::string& label, const std::vector<std::uint8_t>& bytes,
                            bool isBinary) const {
        call(message_, label, bytes, isBinary);
    }
    void dataChannelBufferedAmountChange(const std::string& label, std::uint64_t amount) const {
        call(amount_, label, amount);
    }
    void remoteVideoFrame(const WebRTCVideoFrameInfo& info) const { call(frameInfo_, info); }
    void remoteVideoRTCFrame(const RemoteVideoFrame& frame) const { call(frame_, frame); }
    void remoteVideoTrackAttached(const std::string& trackId) const {
        call(trackAttached_, trackId);
    }

  private:
    template <class Fn>
    void set(std::shared_ptr<const Fn>& slot, Fn fn) {
        auto fresh = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
        std::lock_guard lock(mutex_);
        slot.swap(fresh);
    }
    template <class Fn, class... Args>
    void call(const std::shared_ptr<const Fn>& slot, const Args&... args) const {
        std::shared_ptr<const Fn> current;
        {
            std::lock_guard lock(mutex_);
            current = slot;
        }
        if (current) (*current)(args...);
    }

    mutable std::mutex mutex_;  // guards the slots only; never held during a call
    std::shared_ptr<const TextFn> gatheredLocalCandidate_, iceState_, pcState_, trackAttached_;
    std::shared_ptr<const LabelFn> channelOpen_, channelClose_;
    std::shared_ptr<const MessageFn> message_;
    std::shared_ptr<const AmountFn> amount_;
    std::shared_ptr<const FrameInfoFn> frameInfo_;
    std::shared_ptr<const FrameFn> frame_;
};

class WebRTCEngine : public std::enable_shared_from_this<WebRTCEngine> {
  public:
    WebRTCEngine(const WebRTCEngine&) = delete;
    WebRTCEngine& operator=(const WebRTCEngine&) = delete;
    virtual ~WebRTCEngine() = default;

    // --- set-up and local media ---
    virtual const WebRTCEngineConfiguration& configuration() const = 0;
    // The device the session pushes recorded and pulls playout sound through; null unless
    // the configuration asked for useCustomAudioDevice. Shut down by close().
    virtual std::shared_ptr<CustomAudioDevice> customAudioDevice() const = 0;
    // Idempotent: closes every data channel, detaches the remote video, closes the peer
    // connection, shuts the audio device down and completes every pending operation.
    virtual void close() = 0;
    virtual bool isClosed() const = 0;

    // Host with video: hands one captured frame (timestamp on the monotonic clock, in ns) to
    // the screen-cast source, sent at width × height (the capturer's output size): a buffer
    // larger by at most one odd column or row is cropped, any other difference scaled. The
    // short form sends the buffer's own size. Does nothing without a video source, after
    // close() or for a size that is not positive.
    virtual bool hasHostVideoSource() const = 0;
    virtual void pushHostVideoFrame(const PixelBuffer& frame, std::int64_t width,
                                    std::int64_t height, std::int64_t timestampNs,
                                    VideoRotation rotation) = 0;
    void pushHostVideoFrame(const PixelBuffer& frame, std::int64_t timestampNs,
                            VideoRotation rotation) {
        pushHostVideoFrame(frame, frame.width(), frame.height(), timestampNs, rotation);
    }
    // Host with video: the next frame the encoder takes is sent as a key frame, one the viewer
    // can decode without any earlier frame (after the path under the session changed, frames
    // lost on the old one would otherwise leave the picture frozen until the next scene
    // change). Does nothing without a video source or after close().
    virtual void requestHostKeyFrame() = 0;
    // The local audio track ("kx-audio-host" / "kx-audio-viewer") on or off.
    virtual bool hasLocalAudioTrack() const = 0;
    virtual void setLocalAudioEnabled(bool enabled) = 0;
    // The receiving tracks of every audio transceiver on or off (mute received sound).
    virtual void setRemoteAudioEnabled(bool enabled) = 0;

    // --- offer, answer and the loopback candidate (throw WebRTCEngineError) ---
    // Viewer: the local offer (codec preferred, Opus parameters set), set as local
    // description; the returned text carries no candidate lines.
    virtual Task<std::string> createOffer() = 0;
    // Host: applies the viewer's offer (candidates removed), attaches the local tracks, makes
    // and applies the answer, sets the initial sender limits (10 Mbps, 300 kbps, 60 fps;
    // audio 128 kbps) and adds the loopback candidate for localLoopbackBridgePort unless
    // deferred. Returns the answer without candidate lines.
    virtual Task<std::string> acceptOfferAndCreateAnswer(std::string remoteOfferSDP,
                                                         std::uint16_t localLoopbackBridgePort,
                                                         bool deferLoopbackCandidate) = 0;
    // Viewer: applies the host's answer (candidates removed), then the loopback step.
    virtual Task<void> acceptAnswer(std::string remoteAnswerSDP,
                                    std::uint16_t localLoopbackBridgePort,
                                    bool deferLoopbackCandidate) = 0;
    // Allows the loopback candidate and adds a deferred one; the candidate is added at most
    // once per engine, whatever the order of calls. Before any exchange it only records the
    // permission, so that the next exchange adds it at once.
    virtual Task<void> allowLoopbackCandidate() = 0;
    virtual bool isLoopbackCandidateInjected() const = 0;
    // Copy of the local candidate lines the library gathered (never sent anywhere).
    virtual std::vector<std::string> gatheredCandidates() const = 0;

    // --- data channels ---
    // Sends one message; throws dataChannelNotOpen(label) when the channel is missing or not
    // open, dataChannelNotOpen(label + " sendData returned false") when it refused the message
    // (a full send buffer). Callable from any thread.
    virtual void sendData(const std::vector<std::uint8_t>& bytes, const std::string& label,
                          bool isBinary) = 0;
    // The text's UTF-8 bytes, not binary.
    void sendText(std::string_view text, const std::string& label);
    // Returns once the channel is open, creating it when it is absent, closing or closed (one
    // entry per label: the new channel replaces the old). Polls every 5 ms; throws
    // dataChannelNotOpen(label) when it cannot be created or goes away, and
    // dataChannelNotOpen(label + " open timeout") when timeoutMs (counted in 5 ms steps) has
    // passed, at once for a timeout below 1.
    virtual Task<void> openDataChannel(std::string label, bool ordered,
                                       std::optional<std::int32_t> maxRetransmits,
                                       std::int64_t timeoutMs) = 0;
    // Returns when the channel's buffered amount is at most threshold, the channel is missing
    // or not open, or timeoutMs has passed (polls every 5 ms). Never throws.
    virtual Task<void> waitForBufferedAmount(std::string label, std::uint64_t threshold,
                                             std::int64_t timeoutMs) = 0;
    // Removes the label's channel and closes it, if there was one.
    virtual void closeDataChannel(const std::string& label) = 0;
    virtual std::optional<std::uint64_t> bufferedAmount(const std::string& label) const = 0;
    virtual bool isDataChannelOpen(const std::string& label) const = 0;

    // --- remote video, sender limits, statistics ---
    // Host: limits the first video sender (see the implementation for the exact rules) and
    // the bandwidth estimator's bounds. Without a video sender it does nothing.
    virtual void applyVideoSenderLimits(std::int64_t maxBitrateBps, std::int64_t minBitrateBps,
                                        std::int64_t maxFramerate) = 0;
    virtual VideoEncodingLimits currentVideoEncodingLimits() const = 0;
    // Viewer: renderers of the remote video track, also of every track attached later. The
    // same renderer is kept once; removing it removes every occurrence.
    virtual void addRemoteVideoRenderer(std::shared_ptr<VideoRenderer> renderer) = 0;
    virtual void removeRemoteVideoRenderer(const std::shared_ptr<VideoRenderer>& renderer) = 0;
    // One statistics query; never fails (an empty report gives the seed record).
    virtual Task<WebRTCEngineStats> collectStats() = 0;

    // --- callbacks ---
    WebRTCEngineCallbacks& callbacks() { return *callbacks_; }

  protected:
    WebRTCEngine() = default;
    // Shared with the engine's threads, so that an event in flight never needs the engine.
    const std::shared_ptr<WebRTCEngineCallbacks>& sharedCallbacks() const { return callbacks_; }

  private:
    std::shared_ptr<WebRTCEngineCallbacks> callbacks_ = std::make_shared<WebRTCEngineCallbacks>();
};

// Makes the session's engine; throws WebRTCEngineError (failedToGenerateCertificate,
// failedToCreatePeerConnection). The controllers are given one of these.
class WebRTCEngineFactory {
  public:
    virtual ~WebRTCEngineFactory() = default;
    virtual std::shared_ptr<WebRTCEngine> makeEngine(
        const WebRTCEngineConfiguration& configuration) = 0;
};

}  // namespace kx
