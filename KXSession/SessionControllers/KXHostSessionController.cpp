#include "KXSession/SessionControllers/KXHostSessionController.hpp"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <utility>

#include "KXMedia/WebRTCEngineError.hpp"
#include "KXSession/SessionControllers/HostCandidatePaths.hpp"
#include "KXSession/SessionControllers/HostControllerInternals.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "protocol/PeerListCaps.hpp"
#include "protocol/TransferId.hpp"
#include "protocol/WireEnum.hpp"
#include "runtime/SleepFor.hpp"
#include "runtime/WithDeadline.hpp"

namespace kx {

using namespace hostcontroller;

namespace {

constexpr double kMaxDurationSeconds = 24.0 * 3600.0;

double duration(double value, double fallback) {
    if (!std::isfinite(value) || value < 0) value = fallback;
    return std::min(value, kMaxDurationSeconds);
}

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
    auto device = directPlayoutBridge_.device();
    if (!device || frameCount <= 0 || channels <= 0) return false;
    return device->pullPlayoutInterleavedFloat32Samples(destination,
                                                        static_cast<std::uint32_t>(frameCount),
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

// ---------------------------------------------------------------- host situation

Task<> KXHostSessionController::updateDisplays(std::vector<DisplayInfo> displays,
                                               std::optional<std::string> activeId) {
    displays_ = std::move(displays);
    if (activeId) {
        activeDisplayId_ = *activeId;
    } else if (!displays_.empty()) {
        bool kept = false;
        for (const DisplayInfo& display : displays_) kept = kept || display.id == activeDisplayId_;
        if (!kept) activeDisplayId_ = displays_.front().id;
    }
    co_await sendHostState();
}

Task<> KXHostSessionController::updateMicDriverStatus(AudioDriverStatus status) {
    micDriverStatus_ = status;
    co_await sendHostState();
}

Task<> KXHostSessionController::updateScreenLocked(bool locked) {
    if (screenLocked_ == locked) co_return;
    screenLocked_ = locked;
    co_await sendHostState();
}

Task<> KXHostSessionController::updatePermissions(bool screen, bool input) {
    const bool oldInput = permissions_.input;
    permissions_ = {screen, input};
    co_await sendPresence();
    if (!screen) {
        // The loss applies to whatever session runs now, and to a setup in progress.
        if (reservation_)
            cancelReservation(reservation_->sessionId, SessionEndReason::permissionScreen);
        if (activeSession_)
            co_await stopSession(SessionEndReason::permissionScreen, true, std::nullopt);
        co_return;
    }
    if (oldInput && !input && activeSession_ &&
        activeSession_->grants.access == AccessLevel::control) {
        activeSession_->grants = {AccessLevel::view, false, false, false};
        activeSession_->micEnabled = false;
        const SessionGrants grants = activeSession_->grants;
        emit(hostevent::ReleaseAll{});
        emit(hostevent::MicStateChanged{false});
        sendControl(ControlChannelMessage::permChanged(ControlPermChanged{permissions_, grants}));
    }
}

Task<> KXHostSessionController::setPaused(bool paused) {
    paused_ = paused;
    if (paused) {
        if (reservation_) cancelReservation(reservation_->sessionId, SessionEndReason::paused);
        if (activeSession_) co_await stopSession(SessionEndReason::paused, true, std::nullopt);
    }
    co_await sendPresence();
}

// ---------------------------------------------------------------- owner decisions

Task<> KXHostSessionController::reloadPairedDevices() {
    std::vector<PairedViewerRecord> viewers = co_await deps_.store->allViewers();
    ConnectRequestGuard rebuilt;
    for (const PairedViewerRecord& viewer : viewers) {
        try {
            rebuilt.registerPairedViewer(viewer.deviceId, viewer.publicKeyX963.bytes);
        } catch (const std::exception&) {
        }
    }
    // A revocation the store does not hold yet stays in force.
    for (const std::string& viewerId : revocationsInProgress_) rebuilt.revokeViewer(viewerId);
    requestGuard_.refreshPairedViewers(rebuilt);
}

Task<> KXHostSessionController::endEverythingOf(std::string viewerId, SessionEndReason reason) {
    if (reservation_ && reservation_->viewerId == viewerId)
        cancelReservation(reservation_->sessionId, reason);
    if (pendingApproval_ && pendingApproval_->viewerId == viewerId) {
        auto pending = std::move(pendingApproval_);
        pending->timer.cancel();
        pending->wait->answer(false);
    }
    if (activeSession_ && activeSession_->viewerId == viewerId)
        co_await stopSessionIfCurrent(activeSession_->sessionId, reason, true, std::nullopt);
}

// Every in-memory step first, the store last, so a failed save cannot leave the viewer in.
// While the session end and the store step wait, requests of that viewer are refused by the
// guard, which keeps the revocation through any reload; what the viewer got meanwhile all the
// same is ended once the store holds the revocation.
Task<> KXHostSessionController::revokeViewer(std::string viewerId) {
    requestGuard_.revokeViewer(viewerId);
    revocationsInProgress_.insert(viewerId);
    co_await endEverythingOf(viewerId, SessionEndReason::revoked);
    std::exception_ptr saveError;
    try {
        co_await deps_.store->removeViewer(viewerId, true);
    } catch (const std::exception& error) {
        log(std::string("host revoke_save_failed error=") + error.what());
        saveError = std::current_exception();
    }
    requestGuard_.revokeViewer(viewerId);
    revocationsInProgress_.erase(revocationsInProgress_.find(viewerId));
    co_await endEverythingOf(viewerId, SessionEndReason::revoked);
    co_await sendSignaling(
        WSMessageBody::make<WSMessageBody::Case::linkRemove>(PeerIdBody{viewerId}));
    if (saveError) std::rethrow_exception(saveError);
}

bool KXHostSessionController::expectsEnvelope(const std::string& senderId,
                                              const std::string& sessionId) const {
    if (auto it = requestsInFlight_.find(sessionId);
        it != requestsInFlight_.end() && it->second->viewerId == senderId)
        return true;
    if (pendingApproval_ && pendingApproval_->sessionId == sessionId &&
        pendingApproval_->viewerId == senderId)
        return true;
    return reservation_ && reservation_->sessionId == sessionId &&
           reservation_->viewerId == senderId;
}

// Only envelopes of a request being handled are kept, at most 16 per sender, and only until
// that request ends.
void KXHostSessionController::bufferEnvelope(const std::string& senderId, SealedEnvelope envelope) {
    if (!expectsEnvelope(senderId, envelope.sessionId)) return;
    std::size_t fromSender = 0;
    for (const BufferedEnvelope& entry : buffered_) fromSender += entry.senderId == senderId;
    if (fromSender >= maxBufferedEnvelopesPerSender) return;
    buffered_.push_back({senderId, std::move(envelope)});
}

void KXHostSessionController::dropBufferedFor(const std::string& sessionId) {
    std::erase_if(buffered_, [&](const BufferedEnvelope& entry) {
        return entry.envelope.sessionId == sessionId;
    });
}

Task<> KXHostSessionController::handleSealedEnvelope(SealedEnvelope envelope,
                                                     std::string senderId) {
    ActiveHostSession* session = sessionWithId(envelope.sessionId);
    if (!session || session->viewerId != senderId) {
        bufferEnvelope(senderId, std::move(envelope));
        co_return;
    }
    // Opened on a copy; the channel advances only for a message that decodes.
    SealedChannel channel = session->sealed;
    std::optional<SealedMessage> message;
    try {
        message = channel.open(envelope);
    } catch (const std::exception&) {
        co_return;
    }
    session->sealed = channel;
    const std::string sessionId = envelope.sessionId;
    if (const auto* info = message->get<SealedMessage::Kind::netInfo>()) {
        co_await handleNetInfo(sessionId, *info);
    } else if (const auto* plan = message->get<SealedMessage::Kind::punchPlan>()) {
        handlePunchPlan(*plan, sessionId);
    } else if (const auto* ready = message->get<SealedMessage::Kind::punchReady>()) {
        log("host punch_ready_recv attempt=" + std::to_string(ready->attempt) +
            " peerOpenedSockets=" + std::to_string(ready->sockets));
        deliverPunchReady(*session, *ready);
    } else if (message->get<SealedMessage::Kind::pathLost>()) {
        if (session->phaseBCancelFlag) session->phaseBCancelFlag->cancel();
        if (session->phaseBTask) session->phaseBTask->cancel();
    } else if (const auto* offer = message->get<SealedMessage::Kind::sdpOffer>()) {
        co_await answerOffer(sessionId, offer->sdp);
    } else if (const auto* end = message->get<SealedMessage::Kind::sessionEnd>()) {
        co_await stopSessionIfCurrent(sessionId, end->reason, true, std::nullopt);
    }
}

// ---------------------------------------------------------------- candidate paths

Task<> KXHostSessionController::handleNetInfo(std::string sessionId, NetInfoBody body) {
    if (body.lan.size() > maxPeerLanEntries) {
        log("host peer_net_info_capped field=lan dropped=" +
            std::to_string(body.lan.size() - maxPeerLanEntries));
        body.lan.resize(maxPeerLanEntries);
    }
    const std::int64_t attempt = body.attempt;
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    if (attempt > session->currentAttempt) {
        const std::string reason = "net_info_attempt_" + std::to_string(attempt);
        if (session->isPathLost) armLostWatchdog(sessionId, reason);
        auto [reflectors, publicStun] = co_await serverStunLists(*deps_.transport);
        std::optional<LocalProbeContext> context =
            co_await probeLocalNetwork(attempt, config_.loopbackOnlyForTesting, reflectors,
                                       publicStun, deps_.probeEnvironment);
        // The session ended or was replaced during the probe: nothing more to do for it (the
        // new context closes its sockets).
        session = sessionWithId(sessionId);
        if (!session) co_return;
        if (context && attempt > session->currentAttempt) {
            std::vector<LocalProbeContext::SocketRef> old;
            for (auto* socket :
                 {&session->primarySocket, &session->lanSocket, &session->ipv6Socket})
                if (*socket) old.push_back(*socket);
            session->interfaceName = context->interfaceName;
            session->primarySocket = std::move(context->primarySocket);
            session->lanSocket = std::move(context->lanSocket);
            session->ipv6Socket = std::move(context->ipv6Socket);
            session->stunDescriptors = context->stunDescriptors;
            session->localNetInfo = context->netInfo;
            session->currentAttempt = attempt;
            session->peerNetInfo = body;
            retireSockets(std::move(old), sessionId);
            co_await sendSealed(SealedMessage::netInfo(context->netInfo));
            session = sessionWithId(sessionId);
            if (!session) co_return;
        }
        // A higher attempt finished first, or the probe failed: the new context, if any,
        // closes its sockets here and the paths go on the sockets in use.
    } else {
        session->peerNetInfo = body;
    }

    log("host peer_net_info attempt=" + std::to_string(attempt) + " lanCount=" +
        std::to_string(body.lan.size()) + " v6Count=" + std::to_string(body.ipv6.size()) +
        " nat=" + std::string(wireString(body.mapping.kind)) +
        " spread=" + std::to_string(body.mapping.portSpread) +
        " egress=" + redactedAddressList(body.mapping.egressIps) +
        " vpn=" + (body.iface.vpnActive ? "true" : "false"));
    addCandidatePaths(*session, body);
    session->pathManager->probeBoundPaths(false);

    if (session->phaseAProbeTask) session->phaseAProbeTask->cancel();
    CancelToken cancel;
    session->phaseAProbeTask = cancel;
    spawnCatching(
        actorExecutor(),
        phaseAProbeLoop(weakSelf(this), sessionId, session->pathManager, cancel, &timers_),
        "host phase A probe");
}

void KXHostSessionController::addCandidatePaths(ActiveHostSession& session,
                                                const NetInfoBody& body) {
    using Socket = HostCandidatePath::Socket;
    for (const HostCandidatePath& path :
         hostCandidatePaths(body, session.lanSocket != nullptr, session.ipv6Socket != nullptr)) {
        const LocalProbeContext::SocketRef& socket =
            path.socket == Socket::primary ? session.primarySocket
            : path.socket == Socket::lan   ? session.lanSocket
                                           : session.ipv6Socket;
        if (!socket) continue;
        session.pathManager->addPath(path.id, path.kind, path.family, socket, path.remote, false,
                                     false);
    }
}

// Four probes about 60, 150, 300 and 500 ms after the description, none once a direct path
// is active.
Task<> KXHostSessionController::phaseAProbeLoop(std::weak_ptr<KXHostSessionController> weak,
                                                std::string sessionId,
                                                std::weak_ptr<PathManager> weakManager,
                                                CancelToken cancel, Timers* timers) {
    static constexpr std::int64_t kDelays[] = {60, 90, 150, 200};
    for (std::int64_t delay : kDelays) {
        co_await sleepFor(*timers, delay, cancel);
        if (cancel.isCancelled()) co_return;
        auto self = weak.lock();
        auto manager = weakManager.lock();
        if (!self || !manager || !self->sessionWithId(sessionId)) co_return;
        if (manager->isActivePathDirect()) co_return;
        manager->probeAllPaths();
    }
}

void KXHostSessionController::deliverPunchReady(ActiveHostSession& session, PunchReadyBody body) {
    const std::int64_t attempt = body.attempt;
    session.punchReadyByAttempt[attempt] = body;
    // Only the latest attempts matter; the oldest notices go.
    while (session.punchReadyByAttempt.size() > maxKeptPunchReadyAttempts) {
        log("host punch_ready_dropped attempt=" +
            std::to_string(session.punchReadyByAttempt.begin()->first));
        session.punchReadyByAttempt.erase(session.punchReadyByAttempt.begin());
    }
    if (session.punchReadyWaiter && session.punchReadyWaitAttempt == attempt) {
        auto waiter = std::move(session.punchReadyWaiter);
        session.punchReadyWaiter.reset();
        waiter->resume(std::move(body));
    }
}

Task<> KXHostSessionController::answerOffer(std::string sessionId, std::string sdp) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    std::shared_ptr<WebRTCEngine> engine = session->webrtc;
    std::shared_ptr<PathManager> manager = session->pathManager;
    const std::uint16_t bridgePort = session->bridge->port();
    std::optional<std::string> answer;
    try {
        answer = co_await engine->acceptOfferAndCreateAnswer(std::move(sdp), bridgePort, true);
    } catch (const std::exception&) {
    }
    if (!answer) {
        co_await stopSessionIfCurrent(sessionId, SessionEndReason::internal, true, std::nullopt);
        co_return;
    }
    session = sessionWithId(sessionId);
    if (!session) co_return;
    applyVideoLimits(*session, "sdp_answer");
    if (manager->hasLiveActivePath()) {
        bool allowFailed = false;
        try {
            co_await engine->allowLoopbackCandidate();
        } catch (const std::exception& error) {
            allowFailed = true;
            log(std::string("host loopback_candidate_failed what=") + error.what());
        }
        (void)allowFailed;
    }
    if (!sessionWithId(sessionId)) co_return;
    if (!co_await sendSealed(SealedMessage::sdpAnswer(SDPBody{*answer})))
        co_await stopSessionIfCurrent(sessionId, SessionEndReason::internal, true, std::nullopt);
}

// ---------------------------------------------------------------- statistics

namespace {
// The encoder refuses NaN and infinities and would drop the whole message.
double finite(double value) {
    return std::isfinite(value) ? value : 0;
}
std::optional<double> finite(std::optional<double> value) {
    if (value) return finite(*value);
    return value;
}
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, finite(value));
    return text;
}
std::int64_t truncated(double value) {
    value = finite(value);
    if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}
}  // namespace

void KXHostSessionController::startStatsLoop(const std::string& sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) return;
    if (session->statsTask) session->statsTask->cancel();
    CancelToken cancel;
    session->statsTask = cancel;
    spawnCatching(actorExecutor(), statsLoop(weakSelf(this), sessionId, cancel, &timers_),
                  "host stats loop");
}

Task<> KXHostSessionController::statsLoop(std::weak_ptr<KXHostSessionController> weak,
                                          std::string sessionId, CancelToken cancel,
                                          Timers* timers) {
    while (!cancel.isCancelled()) {
        co_await sleepFor(*timers, 2000, cancel);
        if (cancel.isCancelled()) co_return;
        if (auto self = weak.lock()) co_await self->reportStats(sessionId);
    }
}

Task<> KXHostSessionController::reportStats(std::string sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    const std::shared_ptr<WebRTCEngine> engine = session->webrtc;
    const WebRTCEngineStats stats = co_await engine->collectStats();
    session = sessionWithId(sessionId);
    if (!session) co_return;

    const std::int64_t now = deps_.wallNowMs();
    const double elapsed =
        session->lastStatsAtMs <= 0
            ? 2.0
            : std::max(static_cast<double>(now - session->lastStatsAtMs) / 1000.0, 0.2);
    const std::uint64_t bytesDelta = stats.videoBytesSent >= session->lastVideoBytesSent
                                         ? stats.videoBytesSent - session->lastVideoBytesSent
                                         : 0;
    double lossPct = 0;
    if (stats.remoteFractionLost) {
        lossPct = std::max(std::min(*stats.remoteFractionLost * 100, 100.0), 0.0);
    } else if (stats.videoPacketsSent > session->lastVideoPacketsSent) {
        const double lost = static_cast<double>(
            std::max<std::int64_t>(stats.videoPacketsLost - session->lastRemotePacketsLost, 0));
        const double sent =
            static_cast<double>(stats.videoPacketsSent - session->lastVideoPacketsSent);
        lossPct = std::max(std::min(lost / sent * 100, 100.0), 0.0);
    }
    const double bitrateKbps = static_cast<double>(bytesDelta) * 8 / 1000 / elapsed;
    session->lastStatsAtMs = now;
    session->lastVideoBytesSent = stats.videoBytesSent;
    session->lastVideoPacketsSent = stats.videoPacketsSent;
    session->lastRemotePacketsLost = stats.videoPacketsLost;
    const std::uint64_t tick = ++session->statsTickCount;

    SessionStatsPayload payload;
    payload.pathKind = session->lastPathKind;
    payload.family = session->lastPathFamily;
    payload.rttMs = finite(stats.currentRoundTripTimeMs.value_or(session->lastRttMs));
    payload.lossPct = finite(lossPct);
    payload.bytesSent = {stats.videoBytesSent, stats.audioBytesSent, 0, 0};
    payload.bytesRecv = {stats.videoBytesReceived, stats.audioBytesReceived, 0, 0};
    payload.captureFps = finite(stats.videoFps);
    payload.encodeFps = finite(stats.videoFps);
    if (statsCollector_) {
        const auto [captureFps, cpuPct] = statsCollector_();
        payload.captureFps = finite(captureFps);
        payload.cpuPct = finite(cpuPct);
    }
    payload.width = stats.videoWidth;
    payload.height = stats.videoHeight;
    payload.bitrateKbps = finite(bitrateKbps);
    payload.thermalState = ThermalStateLevel::nominal;
    payload.packetsLost = stats.videoPacketsLost;
    payload.jitterMs = finite(stats.videoJitterMs);
    payload.freezeCount = stats.videoFreezeCount;
    payload.totalFreezesDurationSec = finite(stats.videoTotalFreezesDurationSec);
    if (stats.availableOutgoingBitrateBps)
        payload.availableOutgoingBitrateKbps = finite(*stats.availableOutgoingBitrateBps / 1000);

    if (tick % 5 == 0)
        log("host stats path=" + pathKindWord(payload.pathKind) + " bitrateKbps=" +
            std::to_string(truncated(payload.bitrateKbps)) + " fps=" + fixed(payload.encodeFps, 1) +
            " rttMs=" + fixed(payload.rttMs, 1) + " lossPct=" + fixed(payload.lossPct, 2) +
            " pktsLost=" + std::to_string(stats.videoPacketsLost) +
            " jitterMs=" + fixed(payload.jitterMs.value_or(0), 1) +
            " freezes=" + std::to_string(stats.videoFreezeCount) +
            " freezeDurS=" + fixed(*payload.totalFreezesDurationSec, 2) + " availOutKbps=" +
            std::to_string(truncated(payload.availableOutgoingBitrateKbps.value_or(0))));
    if (tick % 30 == 0) {
        co_await sendSignaling(SessionHeartbeatBody{sessionId});
        if (!sessionWithId(sessionId)) co_return;
    }
    sendControl(ControlChannelMessage::stats(payload));
    emit(hostevent::Stats{payload});
}

// ---------------------------------------------------------------- watchdog and retirement

void KXHostSessionController::armLostWatchdog(const std::string& sessionId,
                                              const std::string& reason) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) return;
    if (session->lostWatchdogTask) session->lostWatchdogTask->cancel();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", config_.lostWatchdogSeconds);
    log("host lost_watchdog_armed reason=" + reason + " timeoutSec=" + seconds);
    CancelToken cancel;
    session->lostWatchdogTask = cancel;
    spawnCatching(actorExecutor(),
                  lostWatchdogTimer(weakSelf(this), sessionId, cancel, &timers_,
                                    std::max<std::int64_t>(toMs(config_.lostWatchdogSeconds), 100)),
                  "host lost watchdog");
}

Task<> KXHostSessionController::lostWatchdogTimer(std::weak_ptr<KXHostSessionController> weak,
                                                  std::string sessionId, CancelToken cancel,
                                                  Timers* timers, std::int64_t ms) {
    if (!co_await sleepFor(*timers, ms, cancel)) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    ActiveHostSession* session = self->sessionWithId(sessionId);
    if (!session || !session->isPathLost) co_return;
    co_await self->stopSessionIfCurrent(sessionId, SessionEndReason::noPath, true, std::nullopt);
}

void KXHostSessionController::retireSockets(std::vector<LocalProbeContext::SocketRef> sockets,
                                            const std::string& sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (sockets.empty() || !session) return;
    for (const auto& socket : sockets) session->retiredSockets.push_back(socket);
    spawnCatching(actorExecutor(),
                  retireTimer(weakSelf(this), sessionId, std::move(sockets), &timers_,
                              std::max<std::int64_t>(toMs(config_.socketRetireDelaySeconds), 10)),
                  "host socket retirement");
}

Task<> KXHostSessionController::retireTimer(std::weak_ptr<KXHostSessionController> weak,
                                            std::string sessionId,
                                            std::vector<LocalProbeContext::SocketRef> sockets,
                                            Timers* timers, std::int64_t ms) {
    co_await sleepFor(*timers, ms, CancelToken());
    if (auto self = weak.lock()) self->cleanUpRetiredSockets(std::move(sockets), sessionId);
}

void KXHostSessionController::cleanUpRetiredSockets(
    std::vector<LocalProbeContext::SocketRef> sockets, const std::string& sessionId) {
    PathManager::SocketSet identities;
    for (const auto& socket : sockets) identities.insert(socket.get());
    cleanUpRetiredSockets(identities, std::move(sockets), sessionId);
}

void KXHostSessionController::cleanUpRetiredSockets(
    const PathManager::SocketSet& identities, std::vector<LocalProbeContext::SocketRef> sockets,
    const std::string& sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) {
        // Ended or replaced: the ended session's record still lists these sockets, and
        // stopSession closes them once its path manager has stopped polling them (and a lent
        // one once its punch run has ended).
        return;
    }
    PathManager& manager = *session->pathManager;
    const int removed = manager.removePathsOnSockets(identities);
    // A socket on loan is closed by its punch run's end instead.
    for (const auto& socket : sockets)
        if (!manager.hasPathOnSocket(*socket) && !isSocketOnLoan(session->punchWorkers, *socket))
            closeOffTheIOThread(manager, *socket);
    std::erase_if(session->retiredSockets,
                  [&](const auto& socket) { return identities.contains(socket.get()); });
    if (removed > 0)
        log("host retired_sockets_cleaned sockets=" + std::to_string(sockets.size()) +
            " removedPaths=" + std::to_string(removed) +
            " remainingPaths=" + std::to_string(session->pathManager->metrics().size()));
}

void KXHostSessionController::postPathEvent(std::string sessionId, PathManagerEvent event) {
    postOrdered(
        box_, kPathSource,
        [sessionId = std::move(sessionId), event = std::move(event)](
            KXHostSessionController& self) { return self.handlePathEvent(sessionId, event); });
}

Task<> KXHostSessionController::handlePathEvent(std::string sessionId, PathManagerEvent event) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) {
        // A late event of an ended session's manager must not touch the next session.
        log("host path_event_dropped session=" + shortId(sessionId));
        co_return;
    }
    auto lastRecv = [&](const std::string& pathId) {
        return std::to_string(session->pathManager->lastRecvAgoMs(pathId).value_or(-1));
    };
    if (const auto* selected = event.as<PathManagerEvent::PathSelected>()) {
        handlePathSwitch(*session, selected->pathId, selected->kind, selected->family,
                         selected->rttMs);
        emit(hostevent::PathSelected{selected->kind, selected->family, selected->rttMs});
    } else if (const auto* recovered = event.as<PathManagerEvent::Recovered>()) {
        handlePathSwitch(*session, recovered->pathId, recovered->kind, recovered->family,
                         std::nullopt);
        emit(hostevent::Recovered{recovered->kind, recovered->family});
    } else if (const auto* degraded = event.as<PathManagerEvent::Degraded>()) {
        log("host path_degraded id=" + degraded->pathId + " kind=" +
            pathKindWord(session->lastPathKind) + " lastRecvAgoMs=" + lastRecv(degraded->pathId));
        emit(hostevent::Degraded{});
    } else if (const auto* lost = event.as<PathManagerEvent::Lost>()) {
        log("host path_lost id=" + lost->pathId + " kind=" + pathKindWord(session->lastPathKind) +
            " reason=" + lost->reason + " lastRecvAgoMs=" + lastRecv(lost->pathId));
        session->isPathLost = true;
        armLostWatchdog(sessionId, "path_lost");
        emit(hostevent::ReleaseAll{});
        emit(hostevent::Reconnecting{});
    } else if (const auto* bound = event.as<PathManagerEvent::RelayBound>()) {
        log("host relay_bound id=" + bound->pathId +
            " alloc=" + std::to_string(bound->allocationId) +
            " remaining=" + std::to_string(bound->remainingBytes));
        if (session->activeRelayAllocationId != bound->allocationId) {
            const int removed = session->pathManager->removeRelayPaths(bound->allocationId);
            session->replacedRelayAllocationIds.erase(bound->allocationId);
            log("host relay_bound_stale_removed alloc=" + std::to_string(bound->allocationId) +
                " activeAlloc=" + std::to_string(session->activeRelayAllocationId.value_or(0)) +
                " removedPaths=" + std::to_string(removed));
            co_return;
        }
        removeReplacedRelayPaths();
        if (session->isPathLost) armLostWatchdog(sessionId, "relay_bound");
        if (!session->pathManager->hasLiveActivePath())
            session->pathManager->probeBoundPaths(false);
    } else if (const auto* rejected = event.as<PathManagerEvent::RelayBindRejected>()) {
        log("host relay_bind_rejected id=" + rejected->pathId + " alloc=" +
            std::to_string(rejected->allocationId) + " status=" + std::to_string(rejected->status) +
            " wasActive=" + (rejected->wasActive ? "true" : "false"));
        const int removed = session->pathManager->removeRelayPaths(rejected->allocationId);
        session->replacedRelayAllocationIds.erase(rejected->allocationId);
        if (session->activeRelayAllocationId == rejected->allocationId)
            session->activeRelayAllocationId.reset();
        log("host relay_rejected_removed alloc=" + std::to_string(rejected->allocationId) +
            " removedPaths=" + std::to_string(removed));
    }
    // A standby failover is the viewer's business.
}

void KXHostSessionController::handlePathSwitch(ActiveHostSession& session,
                                               const std::string& pathId, PathKind kind,
                                               IPFamily family, std::optional<double> rttMs) {
    std::string line = std::string("host path_switch event=") + (rttMs ? "selected" : "recovered") +
                       " from=" + pathKindWord(session.lastPathKind) + " to=" + pathKindWord(kind) +
                       " id=" + pathId + " family=" + std::string(wireString(family));
    if (rttMs) line += " rtt=" + std::to_string(static_cast<std::int64_t>(*rttMs)) + "ms";
    log(line);
    if (session.negotiationWatchdog) session.negotiationWatchdog->cancel();
    session.negotiationWatchdog.reset();
    session.isPathLost = false;
    if (session.lostWatchdogTask) session.lostWatchdogTask->cancel();
    session.lostWatchdogTask.reset();
    session.lastPathKind = kind;
    session.lastPathFamily = family;
    if (rttMs) session.lastRttMs = *rttMs;
    applyVideoLimits(session, rttMs ? "path_selected" : "path_recovered");
    // Frames lost on the old path leave the viewer nothing to decode from until a key frame.
    if (session.webrtc) session.webrtc->requestHostKeyFrame();
    spawnCatching(actorExecutor(), activateLoopback(weakSelf(this), session.webrtc),
                  "host loopback candidate");
    if (kind == PathKind::relay) {
        startDirectUpgradeProbe(session.sessionId);
    } else {
        if (session.phaseBCancelFlag) session.phaseBCancelFlag->cancel();
        if (session.phaseBTask) session.phaseBTask->cancel();
        if (session.directUpgradeProbeTask) session.directUpgradeProbeTask->cancel();
        session.directUpgradeProbeTask.reset();
    }
    removeReplacedRelayPaths();
}

// Its failure is left alone (the engine keeps the candidate) but written down.
Task<> KXHostSessionController::activateLoopback(std::weak_ptr<KXHostSessionController> weak,
                                                 std::shared_ptr<WebRTCEngine> engine) {
    std::string failure;
    try {
        co_await engine->allowLoopbackCandidate();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure.empty()) co_return;
    if (auto self = weak.lock()) self->log("host loopback_candidate_failed what=" + failure);
}

void KXHostSessionController::removeReplacedRelayPaths() {
    if (!activeSession_ || activeSession_->replacedRelayAllocationIds.empty()) return;
    ActiveHostSession& session = *activeSession_;
    const std::optional<std::uint64_t> onActivePath =
        session.pathManager->activeRelayAllocationId();
    for (auto it = session.replacedRelayAllocationIds.begin();
         it != session.replacedRelayAllocationIds.end();) {
        const std::uint64_t id = *it;
        if (id == session.activeRelayAllocationId || id == onActivePath) {
            ++it;
            continue;
        }
        const int removed = session.pathManager->removeRelayPaths(id);
        it = session.replacedRelayAllocationIds.erase(it);
        log("host relay_replaced_removed oldAlloc=" + std::to_string(id) +
            " activeAlloc=" + std::to_string(session.activeRelayAllocationId.value_or(0)) +
            " removedPaths=" + std::to_string(removed));
    }
}

void KXHostSessionController::startDirectUpgradeProbe(const std::string& sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session || session->directUpgradeProbeTask) return;
    CancelToken cancel;
    session->directUpgradeProbeTask = cancel;
    spawnCatching(
        actorExecutor(),
        directUpgradeProbeLoop(weakSelf(this), sessionId, session->pathManager, cancel, &timers_),
        "host direct upgrade probe");
}

// One probe on every direct candidate at once and every 2.5 s while the session runs over a
// relay.
Task<> KXHostSessionController::directUpgradeProbeLoop(std::weak_ptr<KXHostSessionController> weak,
                                                       std::string sessionId,
                                                       std::weak_ptr<PathManager> weakManager,
                                                       CancelToken cancel, Timers* timers) {
    while (!cancel.isCancelled()) {
        {
            auto self = weak.lock();
            auto manager = weakManager.lock();
            if (!self || !manager || !self->sessionWithId(sessionId)) co_return;
            if (manager->isActivePathDirect()) co_return;
            manager->probeAllPaths();
        }
        co_await sleepFor(*timers, 2500, cancel);
    }
}

namespace {

const std::vector<std::string>& hostCapabilities() {
    static const std::vector<std::string> caps{"video.h264", "audio.downlink", "audio.mic",
                                               "clip.text",  "file.v1",        "screen.unlock"};
    return caps;
}

// The transfer id of a file control message; none for the other kinds.
std::optional<std::string> fileTransferId(const ControlChannelMessage& message) {
    using K = ControlChannelMessage::Kind;
    if (const auto* m = message.get<K::fileOffer>()) return m->tid;
    if (const auto* m = message.get<K::fileAccept>()) return m->tid;
    if (const auto* m = message.get<K::fileReject>()) return m->tid;
    if (const auto* m = message.get<K::fileEnd>()) return m->tid;
    if (const auto* m = message.get<K::fileResult>()) return m->tid;
    if (const auto* m = message.get<K::fileCancel>()) return m->tid;
    return std::nullopt;
}

bool startsTransfer(ControlChannelMessage::Kind kind) {
    return kind == ControlChannelMessage::Kind::fileOffer ||
           kind == ControlChannelMessage::Kind::fileAccept;
}

template <class T>
std::optional<T> decodeMessage(const std::vector<std::uint8_t>& data) {
    try {
        return KXJSONCoding::decode<T>(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

constexpr std::string_view kFileLabelPrefix = "file-";

}  // namespace

Task<> KXHostSessionController::handleDataChannelOpen(std::string label, std::string sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session || label != "control") co_return;
    std::vector<std::string> caps = hostCapabilities();
    sendControl(ControlChannelMessage::hello(
        ControlHello{sessionId, DeviceRole::host, config_.appVersion, std::move(caps)}));
    co_await sendHostState();
    startStatsLoop(sessionId);
}

Task<> KXHostSessionController::handleDataChannelMessage(std::string label,
                                                         std::vector<std::uint8_t> data,
                                                         bool isBinary, std::string sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    const SessionGrants grants = session->grants;
    const bool control = grants.access == AccessLevel::control;
    if (label == "control") {
        if (auto message = decodeMessage<ControlChannelMessage>(data))
            co_await handleControlMessage(sessionId, std::move(*message));
    } else if (label == "input") {
        if (!control) co_return;
        if (auto message = decodeMessage<InputChannelMessage>(data))
            emit(hostevent::InputEvent{std::move(*message)});
    } else if (label == "pointer") {
        if (!control) co_return;
        if (auto message = decodeMessage<PointerChannelMessage>(data))
            emit(hostevent::PointerEvent{std::move(*message)});
    } else if (label == "clip") {
        if (!grants.clipboard) co_return;
        if (auto message = decodeMessage<ClipChannelMessage>(data))
            emit(hostevent::Clipboard{std::move(*message)});
    } else if (label.starts_with(kFileLabelPrefix)) {
        if (!grants.files || !isBinary) co_return;
        // The id names the receiver's part file: only well-formed ids get through.
        std::string tid = label.substr(kFileLabelPrefix.size());
        if (!isValidTransferId(tid)) co_return;
        setFileTransferActive(tid, true);
        emit(hostevent::FileChunk{std::move(tid), std::move(data)});
    }
}

Task<> KXHostSessionController::handleControlMessage(std::string sessionId,
                                                     ControlChannelMessage message) {
    using K = ControlChannelMessage::Kind;
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    const K kind = message.kind();
    if (const auto* select = message.get<K::displaySelect>()) {
        activeDisplayId_ = select->displayId;
        emit(hostevent::DisplaySelected{select->displayId});
    } else if (const auto* prefs = message.get<K::videoPrefs>()) {
        session->videoPrefs = *prefs;
        applyVideoLimits(*session, "video_prefs");
        emit(hostevent::VideoPrefsChanged{*prefs});
    } else if (const auto* downlink = message.get<K::audioDownlink>()) {
        const bool enabled = downlink->enabled;
        session->downlinkAudioEnabled = enabled;
        if (auto device = directAudioIngress_.setEnabled(enabled); device && !enabled)
            device->clearRecordedQueue();
        if (session->webrtc->hasLocalAudioTrack()) session->webrtc->setLocalAudioEnabled(enabled);
        if (!enabled)
            if (auto device = session->webrtc->customAudioDevice()) device->clearRecordedQueue();
        emit(hostevent::AudioDownlinkChanged{enabled});
    } else if (const auto* mic = message.get<K::micState>()) {
        const bool value = mic->enabled && session->grants.mic;
        session->micEnabled = value;
        session->webrtc->setRemoteAudioEnabled(value);
        emit(hostevent::MicStateChanged{value});
    } else if (const auto* ping = message.get<K::ping>()) {
        sendControl(ControlChannelMessage::pong(ControlTimestamp{ping->ts}));
    } else if (const auto* end = message.get<K::end>()) {
        co_await stopSessionIfCurrent(sessionId, end->reason, true, std::nullopt);
    } else if (ControlChannelMessage::isFileKind(kind)) {
        if (!session->grants.files) co_return;
        const std::optional<std::string> tid = fileTransferId(message);
        if (!tid || !isValidTransferId(*tid)) co_return;
        setFileTransferActive(*tid, startsTransfer(kind));
        emit(hostevent::FileControl{std::move(message)});
    } else if (const auto* unlock = message.get<K::unlockScreen>()) {
        if (session->grants.access != AccessLevel::control)
            sendUnlockScreenResult(false, "view_only");
        else if (unlock->password.empty())
            sendUnlockScreenResult(false, "empty_password");
        else
            emit(hostevent::ScreenUnlockRequested{unlock->password});
    }
}

// ---------------------------------------------------------------- traffic to the viewer

void KXHostSessionController::sendNotice(std::string code, std::string message) {
    sendControl(ControlChannelMessage::notice(ControlNotice{std::move(code), std::move(message)}));
}

void KXHostSessionController::sendUnlockScreenResult(bool ok, std::optional<std::string> reason) {
    sendControl(ControlChannelMessage::unlockScreenResult(
        ControlUnlockScreenResult{ok, std::move(reason)}));
}

void KXHostSessionController::sendClipboard(const ClipChannelMessage& message) {
    if (!activeSession_ || !activeSession_->grants.clipboard) return;
    try {
        activeSession_->webrtc->sendText(KXJSONCoding::makeEncoder().encode(message), "clip");
    } catch (const std::exception& error) {
        // The clipboard has no answer path back to the caller; the failure is kept in the log.
        log(std::string("host clip_send_failed what=") + error.what());
    }
}

void KXHostSessionController::sendFileControl(const ControlChannelMessage& message) {
    if (!activeSession_ || !activeSession_->grants.files) return;
    if (ControlChannelMessage::isFileKind(message.kind())) {
        const std::optional<std::string> tid = fileTransferId(message);
        if (!tid || !isValidTransferId(*tid)) return;
        setFileTransferActive(*tid, startsTransfer(message.kind()));
    }
    sendControl(message);
}

Task<> KXHostSessionController::sendFileChunk(std::string tid, std::vector<std::uint8_t> data) {
    if (!activeSession_) throw WebRTCEngineError(webrtc::InvalidState{"No active session"});
    if (!activeSession_->grants.files)
        throw WebRTCEngineError(webrtc::InvalidState{"File transfer not granted"});
    if (!isValidTransferId(tid))
        throw WebRTCEngineError(webrtc::InvalidState{"Invalid transfer id"});
    setFileTransferActive(tid, true);
    // The engine and label of this moment serve the whole chunk.
    const std::shared_ptr<WebRTCEngine> engine = activeSession_->webrtc;
    const std::string label = std::string(kFileLabelPrefix) + tid;
    co_await engine->openDataChannel(label, true, std::nullopt, 5000);
    co_await engine->waitForBufferedAmount(label, 1048576, 30000);
    engine->sendData(data, label, true);
}

Task<> KXHostSessionController::flushFileChannel(std::string tid) {
    if (!activeSession_) co_return;
    const std::shared_ptr<WebRTCEngine> engine = activeSession_->webrtc;
    co_await engine->waitForBufferedAmount(std::string(kFileLabelPrefix) + tid, 0, 30000);
}

void KXHostSessionController::closeFileChannel(std::string tid) {
    setFileTransferActive(tid, false);
    if (activeSession_)
        activeSession_->webrtc->closeDataChannel(std::string(kFileLabelPrefix) + tid);
}

// ---------------------------------------------------------------- video limits

void KXHostSessionController::applyVideoLimits(const ActiveHostSession& session,
                                               const std::string& trigger) {
    const bool fileActive = !session.activeFileTransferIds.empty();
    const VideoEffectiveLimits limits = config_.videoBitratePolicy.effectiveLimits(
        session.lastPathKind, session.videoPrefs, session.serverRelayRateLimitBps, fileActive);
    session.webrtc->applyVideoSenderLimits(limits.maxBitrateBps, limits.minBitrateBps,
                                           limits.maxFramerate);
    diagnostics_.log(
        "host video_limits trigger=" + trigger + " path=" + pathKindWord(session.lastPathKind) +
        " mode=" + std::string(wireString(session.videoPrefs.mode)) + " maxBps=" +
        std::to_string(limits.maxBitrateBps) + " minBps=" + std::to_string(limits.minBitrateBps) +
        " maxFps=" + std::to_string(limits.maxFramerate) +
        " serverLimitBps=" + std::to_string(session.serverRelayRateLimitBps.value_or(0)) +
        " fileActive=" + (fileActive ? "true" : "false"));
}

void KXHostSessionController::setFileTransferActive(const std::string& tid, bool active) {
    if (!activeSession_) return;
    ActiveHostSession& session = *activeSession_;
    auto& ids = session.activeFileTransferIds;
    const bool wasActive = !ids.empty();
    if (active) {
        if (!ids.contains(tid) && ids.size() >= maxActiveTransferIds)
            log("host file_transfer_ids_capped dropped=1 count=" + std::to_string(ids.size()));
        else
            ids.insert(tid);
        if (session.fileTransferIdleClearTask) session.fileTransferIdleClearTask->cancel();
        CancelToken cancel;
        session.fileTransferIdleClearTask = cancel;
        spawnCatching(actorExecutor(),
                      fileTransferIdleTimer(weakSelf(this), session.sessionId, cancel, &timers_),
                      "host file transfer idle");
    } else {
        ids.erase(tid);
        if (ids.empty() && session.fileTransferIdleClearTask) {
            session.fileTransferIdleClearTask->cancel();
            session.fileTransferIdleClearTask.reset();
        }
    }
    const bool nowActive = !ids.empty();
    if (wasActive != nowActive && session.lastPathKind == PathKind::relay) {
        log(std::string("host relay_file_transfer_cap active=") + (nowActive ? "true" : "false") +
            " count=" + std::to_string(ids.size()));
        applyVideoLimits(session, nowActive ? "file_transfer_start" : "file_transfer_end");
    }
}

Task<> KXHostSessionController::fileTransferIdleTimer(std::weak_ptr<KXHostSessionController> weak,
                                                      std::string sessionId, CancelToken cancel,
                                                      Timers* timers) {
    if (!co_await sleepFor(*timers, 5000, cancel)) co_return;
    if (auto self = weak.lock()) self->fileTransferIdleTimedOut(sessionId);
}

void KXHostSessionController::fileTransferIdleTimedOut(const std::string& sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session || session->activeFileTransferIds.empty()) return;
    session->activeFileTransferIds.clear();
    session->fileTransferIdleClearTask.reset();
    if (session->lastPathKind != PathKind::relay) return;
    log("host relay_file_transfer_cap active=false reason=idle_timeout");
    applyVideoLimits(*session, "file_transfer_idle_timeout");
}

void KXHostSessionController::sendControl(const ControlChannelMessage& message) {
    if (!activeSession_) return;
    try {
        activeSession_->webrtc->sendText(KXJSONCoding::makeEncoder().encode(message), "control");
    } catch (const std::exception&) {
    }
}

Task<> KXHostSessionController::sendHostState() {
    if (!activeSession_) co_return;
    ControlHostState state;
    state.displays = displays_;
    state.displayId = activeDisplayId_;
    state.grants = activeSession_->grants;
    state.permissions = permissions_;
    state.audio = {true, micDriverStatus_};
    state.screenLocked = screenLocked_;
    sendControl(ControlChannelMessage::hostState(std::move(state)));
}

Task<bool> KXHostSessionController::sendSealed(SealedMessage message) {
    if (!activeSession_) co_return false;
    std::optional<SealedEnvelope> envelope;
    try {
        envelope = activeSession_->sealed.seal(message);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return co_await sendPeerPayload(activeSession_->viewerId, PeerPayload(std::move(*envelope)));
}

}  // namespace kx
