// The engine's peer connection: the pending library calls that close() fails, the
// connection's callbacks (candidates, connection states, remote tracks), the close, and the
// video and audio sender limits.

#include "KXMedia/WebRTC/NativeEngineInternals.hpp"

#include <algorithm>

#include "runtime/RuntimeLog.hpp"

namespace kx {

using namespace nativeengine;

// The closed check and the insert share one lock with the swap in close(), so a call is either
// refused here or its failer is found there; none falls between. On nullopt the caller must not
// start the operation, since nothing would fail it later.
std::optional<std::uint64_t> NativeWebRTCEngine::Impl::addPending(Failer fail) {
    std::lock_guard guard(lock);
    if (closed) return std::nullopt;
    const std::uint64_t id = nextPending++;
    pending.emplace(id, std::move(fail));
    return id;
}

// Erasing an id that close() has already swapped out does nothing, so callers need not know which
// came first.
void NativeWebRTCEngine::Impl::removePending(std::uint64_t id) {
    std::lock_guard guard(lock);
    pending.erase(id);
}

Task<SdpOutcome> NativeWebRTCEngine::Impl::runSdpStep(
    std::function<void(Completion<SdpOutcome>::Producer)> start) {
    Completion<SdpOutcome> completion;
    auto producer = completion.producer();
    // Registered before start() runs, so a close() during the library call already finds a failer.
    // The failer holds its own copy of the producer.
    const auto id = addPending([producer] { producer.complete({false, "engine closed"}); });
    if (!id) co_return SdpOutcome{false, "engine closed"};
    start(producer);
    SdpOutcome outcome = co_await completion;
    removePending(*id);
    co_return outcome;
}

void NativeWebRTCEngine::Impl::OnIceCandidate(const ::webrtc::IceCandidateInterface* candidate) {
    std::string line;
    if (!candidate || !candidate->ToString(&line)) return;
    {
        std::lock_guard guard(lock);
        gathered.push_back(line);
    }
    // Reported after the lock is released, so the callback's code does not run with it held.
    callbacks->gatheredLocalCandidate(line);
}

void NativeWebRTCEngine::Impl::OnIceConnectionChange(
    ::webrtc::PeerConnectionInterface::IceConnectionState state) {
    {
        std::lock_guard guard(lock);
        currentICEState = state;
    }
    callbacks->iceConnectionStateChange(iceName(state));
}

void NativeWebRTCEngine::Impl::OnConnectionChange(
    ::webrtc::PeerConnectionInterface::PeerConnectionState state) {
    {
        std::lock_guard guard(lock);
        currentPCState = state;
        // Failed while ICE has not: the DTLS handshake failed (a wrong fingerprint).
        if (state == ::webrtc::PeerConnectionInterface::PeerConnectionState::kFailed &&
            currentICEState != ::webrtc::PeerConnectionInterface::kIceConnectionFailed &&
            !handshakeFailed) {
            // The flag makes an engine count once, however often Failed is reported. It also tells
            // the destructor to leave the peer connection behind, and the counter is what make()
            // compares with its bound.
            handshakeFailed = true;
            ++failedHandshakeEngines;
        }
    }
    callbacks->peerConnectionStateChange(pcName(state));
}

void NativeWebRTCEngine::Impl::OnAddStream(
    rtc::scoped_refptr<::webrtc::MediaStreamInterface> stream) {
    auto tracks = stream ? stream->GetVideoTracks() : ::webrtc::VideoTrackVector();
    if (!tracks.empty()) attachRemoteVideoTrack(tracks.front());
}

void NativeWebRTCEngine::Impl::OnTrack(
    rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> transceiver) {
    auto track = transceiver->receiver()->track();
    if (track && track->kind() == ::webrtc::MediaStreamTrackInterface::kVideoKind)
        attachRemoteVideoTrack(rtc::scoped_refptr<::webrtc::VideoTrackInterface>(
            static_cast<::webrtc::VideoTrackInterface*>(track.get())));
}

// Reached from both OnAddStream and OnTrack, which may report the same track; the comparison under
// the lock lets the second report return without attaching or announcing it again.
void NativeWebRTCEngine::Impl::attachRemoteVideoTrack(
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> track) {
    std::vector<std::shared_ptr<ExternalRendererSink>> renderers;
    {
        std::lock_guard guard(lock);
        if (closed || remoteVideoTrack == track) return;
        remoteVideoTrack = track;
        // Copied so that the sinks are added without holding the lock.
        renderers = externalRenderers;
    }
    track->AddOrUpdateSink(videoRendererAdapter.get(), rtc::VideoSinkWants());
    for (auto& sink : renderers) track->AddOrUpdateSink(sink.get(), rtc::VideoSinkWants());
    callbacks->remoteVideoTrackAttached(track->id());
}

rtc::scoped_refptr<::webrtc::RtpTransceiverInterface> NativeWebRTCEngine::Impl::firstTransceiver(
    cricket::MediaType type) const {
    for (auto& transceiver : peerConnection->GetTransceivers())
        if (transceiver->media_type() == type) return transceiver;
    return nullptr;
}

// Runs once: the first caller sets closed and takes the shared state under the lock, and later
// calls, such as the destructor's, return at once. The library is then called with the lock free.
void NativeWebRTCEngine::Impl::close() {
    std::map<std::string, rtc::scoped_refptr<::webrtc::DataChannelInterface>> channels;
    std::vector<rtc::scoped_refptr<::webrtc::DataChannelInterface>> all;
    std::map<std::uint64_t, Failer> waiting;
    rtc::scoped_refptr<::webrtc::VideoTrackInterface> track;
    {
        std::lock_guard guard(lock);
        if (closed) return;
        closed = true;
        channels.swap(dataChannels);
        // The observed list itself stays filled; the destructor clears it after the peer
        // connection, or keeps it with a leftover engine.
        for (auto& [channel, observer] : observed) all.push_back(channel);
        track = remoteVideoTrack;
        waiting.swap(pending);
    }
    closing.cancel();
    for (auto& channel : all) {
        // Unregistered first, so the observer is not told of the state changes that Close()
        // causes.
        channel->UnregisterObserver();
        channel->Close();
    }
    // Only the engine's own renderer comes off here. remoteVideoTrack stays set, so the destructor
    // can still remove the external ones from it.
    if (track) track->RemoveSink(videoRendererAdapter.get());
    peerConnection->Close();
    if (audioDevice) audioDevice->shutdown();
    // Run without the lock, because an SDP step that resumes goes on to removePending(), which
    // takes it.
    for (auto& [id, fail] : waiting) fail();
}

// --- sender limits ---

void NativeWebRTCEngine::Impl::applyVideoSenderLimits(std::int64_t max, std::int64_t min,
                                                      std::int64_t fps) {
    auto transceiver = firstTransceiver(cricket::MEDIA_TYPE_VIDEO);
    if (!transceiver) return;
    auto sender = transceiver->sender();
    ::webrtc::RtpParameters parameters = sender->GetParameters();
    // At most half of max, but at least 100000: max 2000000 with min 300000 gives 300000, max
    // 400000 gives 200000, and max 150000 gives 100000.
    const std::int64_t effectiveMin = std::max<std::int64_t>(100000, std::min(max / 2, min));
    // Must be read before the encoding is overwritten below; without an earlier maximum it is
    // false.
    const bool lowering = !parameters.encodings.empty() &&
                          parameters.encodings[0].max_bitrate_bps &&
                          max < *parameters.encodings[0].max_bitrate_bps;
    const bool low = max <= 600000;
    const auto clampInt = [](std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<int>::max()));
    };
    if (!parameters.encodings.empty()) {
        parameters.degradation_preference =
            low ? ::webrtc::DegradationPreference::BALANCED
                : ::webrtc::DegradationPreference::MAINTAIN_RESOLUTION;
        auto& encoding = parameters.encodings[0];
        // A factor of 2.0 halves each side, so 1280x720 is sent as 640x360.
        encoding.scale_resolution_down_by = low ? 2.0 : 1.0;
        encoding.max_bitrate_bps = clampInt(max);
        encoding.min_bitrate_bps = clampInt(effectiveMin);
        encoding.max_framerate = static_cast<double>(fps);
        encoding.network_priority = ::webrtc::Priority::kHigh;
        encoding.bitrate_priority = 4.0;
        // The library accepts only parameters that came from the latest GetParameters(), hence the
        // read, change and write back.
        sender->SetParameters(parameters);
    }
    ::webrtc::BitrateSettings bitrate;
    bitrate.min_bitrate_bps = clampInt(effectiveMin);
    // These bounds cover the whole connection, not just video, so they sit above the video
    // maximum: 600000 gives 648000, 2600000 gives 2696000 and 3000000 gives 3192000.
    bitrate.max_bitrate_bps = clampInt(max + (low ? 48000 : max > 2600000 ? 192000 : 96000));
    // Going from 4000000 to 2000000 restarts the estimate at 2000000; a raise above 600000 leaves
    // the start unset.
    if (low || lowering) bitrate.start_bitrate_bps = clampInt(max);
    peerConnection->SetBitrate(bitrate);
}

void NativeWebRTCEngine::Impl::applyAudioSenderParameters(std::int64_t maxBitrate) {
    auto transceiver = firstTransceiver(cricket::MEDIA_TYPE_AUDIO);
    if (!transceiver) return;
    auto sender = transceiver->sender();
    ::webrtc::RtpParameters parameters = sender->GetParameters();
    if (parameters.encodings.empty()) return;
    parameters.encodings[0].max_bitrate_bps = static_cast<int>(maxBitrate);
    parameters.encodings[0].network_priority = ::webrtc::Priority::kHigh;
    sender->SetParameters(parameters);
}

}  // namespace kx
