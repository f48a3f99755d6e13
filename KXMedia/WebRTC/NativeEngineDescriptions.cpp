// The engine's session descriptions: offers and answers through the library's observers, and
// the loopback candidate injected at once or held until allowed.

#include "KXMedia/WebRTC/NativeEngineInternals.hpp"

#include "KXMedia/SDPTransformer.hpp"
#include "protocol/LoopbackCandidateLine.hpp"

namespace kx {

using namespace nativeengine;

// --- offer, answer, loopback ---

Task<std::string> NativeWebRTCEngine::Impl::createDescription(std::shared_ptr<Impl> self,
                                                              bool offer) {
    const SdpOutcome created =
        co_await self->runSdpStep([self, offer](Completion<SdpOutcome>::Producer producer) {
            // The given text becomes the error if the library reports success but the description
            // is null or cannot be written out.
            auto observer =
                rtc::make_ref_counted<CreateObserver>(producer, offer ? "nil offer" : "nil answer");
            ::webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
            if (offer)
                self->peerConnection->CreateOffer(observer.get(), options);
            else
                self->peerConnection->CreateAnswer(observer.get(), options);
        });
    // text has two uses: the SDP when ok is true, the error message when it is false.
    if (!created.ok) throw sdpFailure(created.text);
    // Rewritten before it is set, so the local description and the text returned to the caller
    // carry the same parameters.
    std::string rewritten =
        SDPTransformer::applyingOpusParameters(SDPTransformer::addingVideoStartBitrate(
            self->configuration.preferredVideoCodec, created.text));
    co_await setDescription(self, offer ? ::webrtc::SdpType::kOffer : ::webrtc::SdpType::kAnswer,
                            rewritten, true);
    co_return rewritten;
}

Task<void> NativeWebRTCEngine::Impl::setDescription(std::shared_ptr<Impl> self,
                                                    ::webrtc::SdpType type, std::string sdp,
                                                    bool local) {
    ::webrtc::SdpParseError parseError;
    // Parsed before any library step starts, so malformed text fails here and leaves the
    // connection's state untouched.
    std::unique_ptr<::webrtc::SessionDescriptionInterface> description =
        ::webrtc::CreateSessionDescription(type, sdp, &parseError);
    // The parser's description only: the offending line may hold the ICE password.
    if (!description)
        throw sdpFailure(parseError.description.empty() ? "unparsable session description"
                                                        : parseError.description);
    // runSdpStep() takes a std::function, whose target must be copyable, and a lambda holding a
    // unique_ptr is not. The shared_ptr around it solves that. The start function may run only
    // once, since it moves the description out.
    auto shared = std::make_shared<std::unique_ptr<::webrtc::SessionDescriptionInterface>>(
        std::move(description));
    const SdpOutcome set =
        co_await self->runSdpStep([self, shared, local](Completion<SdpOutcome>::Producer producer) {
            if (local)
                self->peerConnection->SetLocalDescription(
                    std::move(*shared), rtc::make_ref_counted<SetLocalObserver>(producer));
            else
                self->peerConnection->SetRemoteDescription(
                    std::move(*shared), rtc::make_ref_counted<SetRemoteObserver>(producer));
        });
    if (!set.ok) throw sdpFailure(set.text);
}

Task<void> NativeWebRTCEngine::Impl::inject(std::shared_ptr<Impl> self, std::uint16_t port,
                                            std::string remoteSDP) {
    // The candidate is attached to the remote description's first media section, hence its mid
    // together with index 0.
    const std::string mid = SDPTransformer::firstMid(remoteSDP);
    ::webrtc::SdpParseError parseError;
    std::unique_ptr<::webrtc::IceCandidateInterface> candidate(
        ::webrtc::CreateIceCandidate(mid, 0, loopbackCandidateLine(port), &parseError));
    if (!candidate) throw sdpFailure("addCandidate: " + parseError.description);
    // Wrapped for the same reason as the description in setDescription(): the lambda has to be
    // copyable.
    auto shared =
        std::make_shared<std::unique_ptr<::webrtc::IceCandidateInterface>>(std::move(candidate));
    const SdpOutcome added =
        co_await self->runSdpStep([self, shared](Completion<SdpOutcome>::Producer producer) {
            self->peerConnection->AddIceCandidate(
                std::move(*shared), [producer](::webrtc::RTCError error) {
                    producer.complete({error.ok(), error.ok() ? std::string() : error.message()});
                });
        });
    if (!added.ok) throw sdpFailure("addCandidate: " + added.text);
}

// Injects the candidate at most once. Without defer it grants permission and injects; with defer
// it injects only if permission was already given, and otherwise stores port and SDP. For example,
// a deferred step for port 5000 waits until allowLoopbackCandidate(), and a later step then finds
// the candidate injected and does nothing.
Task<void> NativeWebRTCEngine::Impl::loopbackStep(std::shared_ptr<Impl> self, std::uint16_t port,
                                                  std::string remoteSDP, bool defer) {
    bool injectNow = false;
    {
        std::lock_guard guard(self->lock);
        if (!defer || self->loopbackCandidateAllowed) {
            self->loopbackCandidateAllowed = true;
            if (!self->loopbackCandidateInjected) {
                // Claimed under the lock, before the injection starts, so that a concurrent
                // allowLoopbackCandidate() cannot inject a second time. The flag stays set even if
                // the injection then fails.
                self->loopbackCandidateInjected = true;
                self->pendingLoopbackCandidate.reset();
                injectNow = true;
            }
        } else {
            // A second deferred step replaces the port and SDP of the first.
            self->pendingLoopbackCandidate.emplace(port, remoteSDP);
        }
    }
    // Awaited outside the lock: the coroutine may suspend here, and a mutex must be released by
    // the thread that took it.
    if (injectNow) co_await inject(self, port, std::move(remoteSDP));
}

Task<std::string> NativeWebRTCEngine::createOffer() {
    std::shared_ptr<Impl> self = impl_;
    const std::string offer = co_await Impl::createDescription(self, true);
    // Candidates are stripped only from the returned text; the local description was set with the
    // text as created.
    co_return SDPTransformer::removingCandidates(offer);
}

Task<std::string> NativeWebRTCEngine::acceptOfferAndCreateAnswer(std::string remoteOfferSDP,
                                                                 std::uint16_t port, bool defer) {
    std::shared_ptr<Impl> self = impl_;
    // The remote's own candidates are dropped before the library sees them, which leaves the
    // loopback candidate as the one supplied from here.
    const std::string remote = SDPTransformer::removingCandidates(remoteOfferSDP);
    // Must come first: applying the offer creates the transceivers that the loop below attaches
    // tracks to.
    co_await Impl::setDescription(self, ::webrtc::SdpType::kOffer, remote, false);
    bool isClosed;
    {
        // Only the flag is read under the lock, as the transceiver calls below go into the
        // library.
        std::lock_guard guard(self->lock);
        isClosed = self->closed;
    }
    if (!isClosed) {  // attach the local tracks
        for (auto& transceiver : self->peerConnection->GetTransceivers()) {
            // Without a local track the transceiver is left as the offer made it. If there are
            // several of one kind, each gets the same track.
            if (transceiver->media_type() == cricket::MEDIA_TYPE_VIDEO && self->hostVideoTrack) {
                transceiver->sender()->SetTrack(self->hostVideoTrack.get());
                // Video only leaves this side, while audio below goes both ways. The directions
                // must be set before the answer is created, as the answer states them.
                transceiver->SetDirectionWithError(::webrtc::RtpTransceiverDirection::kSendOnly);
            } else if (transceiver->media_type() == cricket::MEDIA_TYPE_AUDIO &&
                       self->localAudioTrack) {
                transceiver->sender()->SetTrack(self->localAudioTrack.get());
                transceiver->SetDirectionWithError(::webrtc::RtpTransceiverDirection::kSendRecv);
            }
        }
    }
    const std::string answer = co_await Impl::createDescription(self, false);
    // The arguments are maximum, minimum and frame rate, in that order.
    self->applyVideoSenderLimits(10'000'000, 300'000, 60);
    self->applyAudioSenderParameters(128'000);
    // Last, because the library accepts a candidate only once a remote description is set; by now
    // the answer is in place too.
    co_await Impl::loopbackStep(self, port, remote, defer);
    co_return SDPTransformer::removingCandidates(answer);
}

// The offering side's second step: the library accepts an answer only while a local offer is
// outstanding, so createOffer() must have completed.
Task<void> NativeWebRTCEngine::acceptAnswer(std::string remoteAnswerSDP, std::uint16_t port,
                                            bool defer) {
    std::shared_ptr<Impl> self = impl_;
    const std::string remote = SDPTransformer::removingCandidates(remoteAnswerSDP);
    co_await Impl::setDescription(self, ::webrtc::SdpType::kAnswer, remote, false);
    co_await Impl::loopbackStep(self, port, remote, defer);
}

Task<void> NativeWebRTCEngine::allowLoopbackCandidate() {
    std::shared_ptr<Impl> self = impl_;
    std::optional<std::pair<std::uint16_t, std::string>> take;
    {
        std::lock_guard guard(self->lock);
        if (self->closed) throw sdpFailure("engine closed");
        // Permission is kept even when nothing is pending, so a later loopbackStep() injects at
        // once despite defer.
        self->loopbackCandidateAllowed = true;
        if (!self->loopbackCandidateInjected && self->pendingLoopbackCandidate) {
            self->loopbackCandidateInjected = true;
            // Emptied as it is taken, so a repeated call finds nothing to inject.
            take = std::exchange(self->pendingLoopbackCandidate, std::nullopt);
        }
    }
    if (take) co_await Impl::inject(self, take->first, std::move(take->second));
}

// Turns true when the injection is claimed, which is before the library has accepted the
// candidate.
bool NativeWebRTCEngine::isLoopbackCandidateInjected() const {
    std::lock_guard guard(impl_->lock);
    return impl_->loopbackCandidateInjected;
}

std::vector<std::string> NativeWebRTCEngine::gatheredCandidates() const {
    // The list is copied under the lock, so the caller's vector does not change as further
    // candidates arrive.
    std::lock_guard guard(impl_->lock);
    return impl_->gathered;
}

}  // namespace kx
