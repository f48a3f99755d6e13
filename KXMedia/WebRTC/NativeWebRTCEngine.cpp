/*
 * Passes media control, renderer and statistics calls on to the state held in Impl. Most
 * operations check isClosed() first and then do nothing or return defaults, so a late call on a
 * closed engine is harmless to the caller. Impl's lock guards the closed flag, the renderer list,
 * the remote track and the connection states. Renderer changes are made in two steps: the list
 * under the lock, then the library's track after it is released.
 */
#include "KXMedia/WebRTC/NativeWebRTCEngine.hpp"

#include "KXMedia/WebRTC/NativeEngineInternals.hpp"

namespace kx {

using namespace nativeengine;

const WebRTCEngineConfiguration& NativeWebRTCEngine::configuration() const {
    return impl_->configuration;
}
std::shared_ptr<CustomAudioDevice> NativeWebRTCEngine::customAudioDevice() const {
    return impl_->audioDevice;
}
void NativeWebRTCEngine::close() {
    impl_->close();
}
bool NativeWebRTCEngine::isClosed() const {
    std::lock_guard guard(impl_->lock);
    return impl_->closed;
}
bool NativeWebRTCEngine::hasHostVideoSource() const {
    return impl_->hostVideoSource != nullptr;
}

void NativeWebRTCEngine::pushHostVideoFrame(const PixelBuffer& frame, std::int64_t width,
                                            std::int64_t height, std::int64_t timestampNs,
                                            VideoRotation rotation) {
    if (!impl_->hostVideoSource || isClosed()) return;
    impl_->hostVideoSource->push(frame, width, height, timestampNs, rotation);
}

// Only raises a flag, so several requests made before it is read count as one.
void NativeWebRTCEngine::requestHostKeyFrame() {
    if (impl_->hostVideoSource && !isClosed()) impl_->keyFrameWanted->store(true);
}

bool NativeWebRTCEngine::hasLocalAudioTrack() const {
    return impl_->localAudioTrack != nullptr;
}

// A disabled track stays in the session and sends silence, so switching it needs no new offer.
void NativeWebRTCEngine::setLocalAudioEnabled(bool enabled) {
    if (impl_->localAudioTrack && !isClosed()) impl_->localAudioTrack->set_enabled(enabled);
}

// Reaches the audio receivers that exist at the time of the call; a transceiver added later is not
// touched.
void NativeWebRTCEngine::setRemoteAudioEnabled(bool enabled) {
    if (isClosed()) return;
    for (auto& transceiver : impl_->peerConnection->GetTransceivers()) {
        if (transceiver->media_type() != cricket::MEDIA_TYPE_AUDIO) continue;
        if (auto track = transceiver->receiver()->track()) track->set_enabled(enabled);
    }
}

// --- video, limits, statistics ---

void NativeWebRTCEngine::applyVideoSenderLimits(std::int64_t maxBitrateBps,
                                                std::int64_t minBitrateBps,
                                                std::int64_t maxFramerate) {
    if (isClosed()) return;
    impl_->applyVideoSenderLimits(maxBitrateBps, minBitrateBps, maxFramerate);
}

// Only the first encoding of the first video transceiver is read. A limit the sender leaves unset
// keeps the default of VideoEncodingLimits.
VideoEncodingLimits NativeWebRTCEngine::currentVideoEncodingLimits() const {
    VideoEncodingLimits limits;
    if (isClosed()) return limits;
    auto transceiver = impl_->firstTransceiver(cricket::MEDIA_TYPE_VIDEO);
    if (!transceiver) return limits;
    const auto parameters = transceiver->sender()->GetParameters();
    if (parameters.encodings.empty()) return limits;
    const auto& encoding = parameters.encodings[0];
    if (encoding.max_bitrate_bps) limits.maxBitrateBps = *encoding.max_bitrate_bps;
    if (encoding.min_bitrate_bps) limits.minBitrateBps = *encoding.min_bitrate_bps;
    // The library holds the rate as a double and the cast cuts the fraction: 29.97 is reported as
    // 29.
    if (encoding.max_framerate)
        limits.maxFramerate = static_cast<std::int64_t>(*encoding.max_framerate);
    return limits;
}

void NativeWebRTCEngine::addRemoteVideoRenderer(std::shared_ptr<VideoRenderer> renderer) {
    if (!renderer) return;
    std::shared_ptr<ExternalRendererSink> sink;
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> track;
    {
        std::lock_guard guard(impl_->lock);
        // Renderers are compared by pointer, so adding the same one twice leaves one sink and no
        // frame is delivered to it double.
        for (auto& existing : impl_->externalRenderers)
            if (existing->renderer() == renderer) return;
        sink = std::make_shared<ExternalRendererSink>(std::move(renderer));
        impl_->externalRenderers.push_back(sink);
        // Reads the flag directly, because isClosed() would take the lock already held here. On a
        // closed engine track stays null: the sink is listed but not attached.
        if (!impl_->closed) track = impl_->remoteVideoTrack;
    }
    // The track keeps a raw pointer; the shared pointer in externalRenderers is what keeps the
    // sink alive.
    if (track) track->AddOrUpdateSink(sink.get(), rtc::VideoSinkWants());
}

void NativeWebRTCEngine::removeRemoteVideoRenderer(const std::shared_ptr<VideoRenderer>& renderer) {
    // Holds the sinks erased from the list until RemoveSink has returned for each; without it,
    // erase could destroy a sink the track still points to.
    std::vector<std::shared_ptr<ExternalRendererSink>> removed;
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> track;
    {
        std::lock_guard guard(impl_->lock);
        auto& list = impl_->externalRenderers;
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->renderer() == renderer) {
                removed.push_back(*it);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
        track = impl_->remoteVideoTrack;
    }
    // After RemoveSink returns no frame is being delivered to the sink, so it may go.
    if (track)
        for (auto& sink : removed) track->RemoveSink(sink.get());
}

Task<WebRTCEngineStats> NativeWebRTCEngine::collectStats() {
    // The coroutine's own reference keeps Impl alive while it is suspended, even if the engine
    // object goes away.
    std::shared_ptr<Impl> self = impl_;
    std::string ice, pc;
    {
        std::lock_guard guard(self->lock);
        ice = iceName(self->currentICEState);
    }
    {
        std::lock_guard guard(self->lock);
        pc = pcName(self->currentPCState);
    }
    WebRTCEngineStats seed = WebRTCEngineStats::seed(ice, pc);
    Completion<std::optional<StatsSnapshot>> completion;
    auto producer = completion.producer();
    // Running this callback ends the wait without a snapshot, and the caller then gets the seed,
    // which carries just the two connection states. If no id is returned, the request is not
    // started at all.
    const auto id = self->addPending([producer] { producer.complete(std::nullopt); });
    if (!id) co_return seed;
    self->peerConnection->GetStats(rtc::make_ref_counted<StatsObserver>(producer).get());
    std::optional<StatsSnapshot> snapshot = co_await completion;
    self->removePending(*id);
    if (!snapshot) co_return seed;
    co_return parseStats(*snapshot, std::move(seed));
}

}  // namespace kx
