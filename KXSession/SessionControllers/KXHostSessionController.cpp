#include "KXSession/SessionControllers/KXHostSessionController.hpp"

#include <string.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "KXSession/SessionControllers/ConfiguredDuration.hpp"
#include "KXSession/SessionControllers/HostControllerInternals.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "protocol/WireEnum.hpp"
#include "runtime/SleepFor.hpp"
#include "runtime/WithDeadline.hpp"

namespace kx {

using namespace hostcontroller;

namespace {

using sessionconfig::duration;
using sessionconfig::kMaxDurationSeconds;

// Durations sanitised first, then the floors of the interval, the age and the retire delay.
KXHostSessionController::Config clamped(KXHostSessionController::Config config) {
    const KXHostSessionController::Config defaults;
    config.approvalTimeoutSeconds =
        duration(config.approvalTimeoutSeconds, defaults.approvalTimeoutSeconds);
    config.lostWatchdogSeconds = duration(config.lostWatchdogSeconds, defaults.lostWatchdogSeconds);
    config.preprobeRefreshIntervalSeconds = std::max(
        1.0,
        duration(config.preprobeRefreshIntervalSeconds, defaults.preprobeRefreshIntervalSeconds));
    config.socketRetireDelaySeconds = std::max(
        0.01, duration(config.socketRetireDelaySeconds, defaults.socketRetireDelaySeconds));
    config.negotiationWatchdogSeconds =
        duration(config.negotiationWatchdogSeconds, defaults.negotiationWatchdogSeconds);
    config.signalingSendDeadlineSeconds =
        duration(config.signalingSendDeadlineSeconds, defaults.signalingSendDeadlineSeconds);
    const std::int64_t maxAgeCap = toMs(kMaxDurationSeconds);
    config.preprobeMaxAgeMs =
        config.preprobeMaxAgeMs >= 501 ? std::min(config.preprobeMaxAgeMs, maxAgeCap) : 500;
    return config;
}

Task<> noWork() {
    co_return;
}

}  // namespace

// ---------------------------------------------------------------- construction

std::shared_ptr<KXHostSessionController> KXHostSessionController::make(
    std::shared_ptr<Executor> executor, Config config, Dependencies dependencies) {
    auto controller = std::make_shared<KXHostSessionController>(
        std::move(executor), std::move(config), std::move(dependencies));
    controller->box_->set(controller);
    return controller;
}

KXHostSessionController::KXHostSessionController(std::shared_ptr<Executor> executor, Config config,
                                                 Dependencies dependencies)
    : Actor(std::move(executor)),
      deviceId_(dependencies.identity.deviceId()),
      config_(clamped(std::move(config))),
      deps_(std::move(dependencies)),
      timers_(*deps_.timers),
      diagnostics_(deps_.diagnostics ? *deps_.diagnostics : KXSessionDiagnostics::shared()) {
    if (!deps_.makePathManager)
        deps_.makePathManager = [](DeviceRole role, SessionKeys keys, SteadyClock clock) {
            return PathManager::create(role, std::move(keys), std::move(clock));
        };
}

std::optional<std::string> KXHostSessionController::activeSessionId() const {
    if (!activeSession_) return std::nullopt;
    return activeSession_->sessionId;
}

std::optional<SessionGrants> KXHostSessionController::activeGrants() const {
    if (!activeSession_) return std::nullopt;
    return activeSession_->grants;
}

void KXHostSessionController::emit(HostSessionEvent event) {
    if (eventHandler_) eventHandler_(event);
    // An unlock password lives on only in the handler's own (wiped) copy.
    if (auto* unlock = std::get_if<hostevent::ScreenUnlockRequested>(&event))
        explicit_bzero(unlock->password.data(), unlock->password.size());
}

void KXHostSessionController::log(const std::string& line) {
    diagnostics_.log(line + " app=" + std::string(wireString(diagnostics_.currentAppLifecycle())));
}

std::int64_t KXHostSessionController::deadlineMs() const {
    return toMs(config_.signalingSendDeadlineSeconds);
}

std::size_t KXHostSessionController::retiredSocketCountForTesting() const {
    return activeSession_ ? activeSession_->retiredSockets.size() : 0;
}

std::optional<std::uint64_t> KXHostSessionController::activeRelayAllocationIdForTesting() const {
    return activeSession_ ? activeSession_->activeRelayAllocationId : std::nullopt;
}

std::set<std::uint64_t> KXHostSessionController::pathManagerRelayAllocationIdsForTesting() const {
    return activeSession_ ? activeSession_->pathManager->relayAllocationIds()
                          : std::set<std::uint64_t>{};
}

std::size_t KXHostSessionController::pathCountForTesting() const {
    return activeSession_ ? activeSession_->pathManager->metrics().size() : 0;
}

VideoEncodingLimits KXHostSessionController::currentVideoSenderLimitsForTesting() const {
    return activeSession_ ? activeSession_->webrtc->currentVideoEncodingLimits()
                          : VideoEncodingLimits{};
}

Task<std::uint64_t> KXHostSessionController::collectVideoBytesSentForTesting() {
    if (!activeSession_) co_return 0;
    const std::shared_ptr<WebRTCEngine> engine = activeSession_->webrtc;
    co_return (co_await engine->collectStats()).videoBytesSent;
}

KXHostSessionController::ActiveHostSession* KXHostSessionController::sessionWithId(
    const std::string& sessionId) {
    return activeSession_ && activeSession_->sessionId == sessionId ? &*activeSession_ : nullptr;
}

// ---------------------------------------------------------------- the ordered inbox

void KXHostSessionController::postOrdered(
    const std::shared_ptr<ActorBox<KXHostSessionController>>& box, std::string source,
    InboxItem item) {
    box->post([source = std::move(source),
               item = std::move(item)](KXHostSessionController& self) mutable {
        self.enqueue(source, std::move(item));
    });
}

void KXHostSessionController::enqueue(const std::string& source, InboxItem item) {
    if (inboxes_.push(source, std::move(item)))
        spawnCatching(actorExecutor(),
                      SourceOrderedInboxes<KXHostSessionController>::drain(
                          weakSelf(this), &KXHostSessionController::inboxes_, source,
                          "host inbox_error what="),
                      "host inbox");
}

void KXHostSessionController::receiveEnvelope(WSEnvelope envelope) {
    postOrdered(box_, kSignalingSource,
                [envelope = std::move(envelope)](KXHostSessionController& self) -> Task<> {
                    // A connect request may wait for the owner: it must not hold up the messages
                    // behind it. It is registered here, so that a cancel right behind it counts.
                    if (const auto* recv = envelope.message.get<WSMessageBody::Case::peerRecv>()) {
                        std::optional<PeerPayload> payload;
                        try {
                            payload = KXJSONCoding::fromJSONValue<PeerPayload>(recv->payload);
                        } catch (const std::exception&) {
                        }
                        if (const auto* request =
                                payload ? payload->get<ConnectRequestMessage>() : nullptr) {
                            auto ticket = self.registerRequest(request->sessionId, recv->from);
                            spawnCatching(
                                self.actorExecutor(),
                                self.serveConnectRequest(*request, recv->from, std::move(ticket)),
                                "host connect request");
                            return noWork();
                        }
                    }
                    return self.handleEnvelope(envelope);
                });
}

// ---------------------------------------------------------------- direct media

void KXHostSessionController::sendVideoPixelBufferDirect(const PixelBuffer& pixelBuffer,
                                                         std::int64_t timestampNs) {
    sendVideoPixelBufferDirect(pixelBuffer, timestampNs, pixelBuffer.width(), pixelBuffer.height());
}

void KXHostSessionController::sendVideoPixelBufferDirect(const PixelBuffer& pixelBuffer,
                                                         std::int64_t timestampNs,
                                                         std::int64_t width, std::int64_t height) {
    auto engine = directVideoIngress_.engine();
    if (!engine || !engine->hasHostVideoSource()) return;
    engine->pushHostVideoFrame(pixelBuffer, width, height, timestampNs, VideoRotation::rotation0);
}

void KXHostSessionController::enqueueSystemAudioDirect(std::span<const float> samples,
                                                       std::int32_t frameCount,
                                                       std::int32_t channels) {
    if (samples.empty()) return;
    enqueueSystemAudioDirect(samples.data(), frameCount, channels);
}

void KXHostSessionController::enqueueSystemAudioDirect(const float* samples,
                                                       std::int32_t frameCount,
                                                       std::int32_t channels) {
    directAudioIngress_.enqueueIfEnabled(samples, frameCount, channels);
}

void KXHostSessionController::sendVideoPixelBuffer(const PixelBuffer& pixelBuffer,
                                                   std::int64_t timestampNs) {
    if (!activeSession_) return;
    const std::shared_ptr<WebRTCEngine>& engine = activeSession_->webrtc;
    if (!engine || !engine->hasHostVideoSource()) return;
    engine->pushHostVideoFrame(pixelBuffer, timestampNs, VideoRotation::rotation0);
}

void KXHostSessionController::enqueueSystemAudioFloat32(const float* samples,
                                                        std::int32_t frameCount,
                                                        std::int32_t channels) {
    if (!activeSession_ || !activeSession_->downlinkAudioEnabled) return;
    if (auto device = activeSession_->webrtc->customAudioDevice())
        device->enqueueRecordedFloat32Samples(samples, frameCount, channels);
}

void KXHostSessionController::enqueueSystemAudioFloat32Array(std::span<const float> samples,
                                                             std::int32_t frameCount,
                                                             std::int32_t channels) {
    if (samples.empty()) return;
    enqueueSystemAudioFloat32(samples.data(), frameCount, channels);
}

bool KXHostSessionController::pullPlayoutInterleavedFloat32(float* destination,
                                                            std::int32_t frameCount,
                                                            std::int32_t channels, float gain) {
    if (frameCount <= 0 || channels <= 0) return false;
    return directPlayoutBridge_.pullInterleaved(destination, static_cast<std::uint32_t>(frameCount),
                                                static_cast<std::uint32_t>(channels), gain);
}

// ---------------------------------------------------------------- preprobe

void KXHostSessionController::startIdlePreprobeLoop() {
    if (preprobeLoop_) preprobeLoop_->cancel();
    CancelToken cancel;
    preprobeLoop_ = cancel;
    const std::int64_t pauseMs =
        std::max<std::int64_t>(200, toMs(config_.preprobeRefreshIntervalSeconds));
    spawnCatching(actorExecutor(), preprobeLoop(weakSelf(this), cancel, &timers_, pauseMs),
                  "host preprobe loop");
}

void KXHostSessionController::stopIdlePreprobeLoop() {
    if (preprobeLoop_) preprobeLoop_->cancel();
    preprobeLoop_.reset();
    closePreprobe();
}

void KXHostSessionController::closePreprobe() {
    if (cachedPreprobe_) cachedPreprobe_->context.closeAll();
    cachedPreprobe_.reset();
}

// Holds the controller only while a refresh runs, never across its pause.
Task<> KXHostSessionController::preprobeLoop(std::weak_ptr<KXHostSessionController> weak,
                                             CancelToken cancel, Timers* timers,
                                             std::int64_t pauseMs) {
    while (!cancel.isCancelled()) {
        {
            auto self = weak.lock();
            if (!self) co_return;
            co_await self->refreshIdlePreprobeIfNeeded();
        }
        co_await sleepFor(*timers, pauseMs, cancel);
    }
}

Task<> KXHostSessionController::refreshIdlePreprobeIfNeeded() {
    if (activeSession_) co_return;
    const std::optional<CancelToken> loop = preprobeLoop_;
    auto [reflectors, publicStun] = co_await serverStunLists(*deps_.transport);
    std::string signature =
        localNetworkSignature(config_.loopbackOnlyForTesting, deps_.probeEnvironment);
    std::optional<LocalProbeContext> context = co_await probeLocalNetwork(
        1, config_.loopbackOnlyForTesting, reflectors, publicStun, deps_.probeEnvironment);
    if (!context) co_return;
    // A session started meanwhile, or the loop was stopped or restarted: the sockets go.
    const bool loopGone = loop && loop->isCancelled();
    if (activeSession_ || reservation_ || loopGone) co_return;  // the context closes itself
    closePreprobe();
    cachedPreprobe_ =
        CachedPreprobe{std::move(*context), deps_.monotonicNowMs(), std::move(signature)};
}

std::optional<LocalProbeContext> KXHostSessionController::takeCachedPreprobe() {
    if (!cachedPreprobe_) return std::nullopt;
    CachedPreprobe cache = std::move(*cachedPreprobe_);
    cachedPreprobe_.reset();
    const std::int64_t age = deps_.monotonicNowMs() - cache.probedAtMs;
    const std::string signature =
        localNetworkSignature(config_.loopbackOnlyForTesting, deps_.probeEnvironment);
    const bool sigMatch = signature == cache.networkSig;
    if (age < 0 || age > config_.preprobeMaxAgeMs || !sigMatch) {
        cache.context.closeAll();
        log("host preprobe_expired ageMs=" + std::to_string(age) +
            " sigMatch=" + (sigMatch ? "true" : "false"));
        return std::nullopt;
    }
    log("host preprobe_hit ageMs=" + std::to_string(age));
    return std::optional<LocalProbeContext>(std::move(cache.context));
}

// ---------------------------------------------------------------- signaling sends

// One awaited send, bounded by the send deadline; false when it failed or timed out.
Task<bool> KXHostSessionController::sendSignalingBody(WSMessageBody body) {
    try {
        co_await withDeadline(deps_.transport->send(std::move(body), std::nullopt), timers_,
                              deadlineMs());
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

Task<bool> KXHostSessionController::sendPeerPayload(std::string to, PeerPayload payload) {
    JSONValue value;
    try {
        value = KXJSONCoding::toJSONValue(payload);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return co_await sendSignaling(PeerSendBody{std::move(to), std::move(value)});
}

Task<> KXHostSessionController::sendReject(std::string sessionId, std::string viewerId,
                                           SessionEndReason reason,
                                           std::optional<std::string> activePeerName) {
    std::optional<ConnectRejectMessage> reject;
    try {
        reject =
            SessionHandshakeCrypto::makeConnectReject(deps_.identity, sessionId, viewerId, reason,
                                                      deps_.wallNowMs(), std::move(activePeerName));
    } catch (const std::exception&) {
        co_return;
    }
    co_await sendPeerPayload(viewerId, PeerPayload(std::move(*reject)));
}

Task<> KXHostSessionController::sendPresence() {
    PresenceUpdateBody body;
    body.status = paused_ ? HostPresenceStatus::paused : HostPresenceStatus::online;
    body.permissions = {permissions_.screen, permissions_.input, micDriverStatus_};
    body.appVersion = config_.appVersion;
    co_await sendSignaling(std::move(body));
}

}  // namespace kx
