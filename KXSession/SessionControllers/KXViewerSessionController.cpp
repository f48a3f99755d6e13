#include "KXSession/SessionControllers/KXViewerSessionController.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "KXMedia/WebRTCEngineError.hpp"
#include "KXSession/SessionControllers/ConfiguredDuration.hpp"
#include "crypto/EphemeralKeyPair.hpp"
#include "crypto/KXRandom.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "protocol/PeerListCaps.hpp"
#include "runtime/SleepFor.hpp"
#include "runtime/WithDeadline.hpp"

namespace kx {

namespace {

using sessionconfig::duration;

KXViewerSessionController::Config clamped(KXViewerSessionController::Config config) {
    const KXViewerSessionController::Config defaults;
    config.recoveryTotalTimeoutSeconds = std::max(
        1.0, duration(config.recoveryTotalTimeoutSeconds, defaults.recoveryTotalTimeoutSeconds));
    config.signalingSendDeadlineSeconds =
        duration(config.signalingSendDeadlineSeconds, defaults.signalingSendDeadlineSeconds);
    config.directUpgradeProbeIntervalSeconds =
        std::max(0.2, config.directUpgradeProbeIntervalSeconds);
    if (config.directUpgradePhaseBBackoffsSeconds.empty())
        config.directUpgradePhaseBBackoffsSeconds = {30, 120, 300, 600};
    config.preprobeMaxAgeMs = std::max<std::int64_t>(500, config.preprobeMaxAgeMs);
    config.socketRetireDelaySeconds = std::max(0.01, config.socketRetireDelaySeconds);
    return config;
}

std::int64_t secondsToMs(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<std::int64_t>(std::min(seconds, 86400.0) * 1000);
}

std::string shortId(const std::string& sessionId) {
    return sessionId.substr(0, 8);
}

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

const std::vector<std::string> helloCaps = {"video.h264", "audio.downlink", "audio.mic",
                                            "clip.text",  "file.v1",        "screen.unlock"};

WebRTCEngineConfiguration viewerEngineConfiguration() {
    WebRTCEngineConfiguration configuration;
    configuration.role = DeviceRole::viewer;
    configuration.disableNetworkMonitor = false;
    configuration.useCustomAudioDevice = true;
    configuration.disableHostAudioProcessing = false;
    configuration.audioSampleRate = 48000;
    configuration.audioInputChannels = 2;
    configuration.audioOutputChannels = 2;
    configuration.preferredVideoCodec = "H264";
    configuration.enableAudio = true;
    configuration.enableVideo = true;
    return configuration;
}

Task<> noWork() {
    co_return;
}

}  // namespace

// One connect call: its identity, key, waiter and probe. The connect owns it; the controller
// points at the pending one, and a connect that is no longer pointed at has been superseded.
struct KXViewerSessionController::PendingConnect {
    std::string sessionId;
    PairedHostRecord host;
    std::int64_t startMs = 0;
    EphemeralKeyPair keyPair;
    OneShot<HandshakeOutcome> waiter;
    CancelToken done;  // ends the handshake timer
    // The request's envelope id once its send returned; errors answering it while the send is
    // still out are kept until then.
    bool sendingRequest = false;
    std::optional<std::string> requestEnvelopeId;
    std::vector<std::pair<std::string, ProtocolErrorCode>> earlyErrors;
    // The probe, run beside the wait.
    bool probeFinished = false;
    bool probeCancelled = false;
    std::optional<LocalProbeContext> probe;
    OneShot<bool> probeDone;
};

// ---------------------------------------------------------------- construction

std::shared_ptr<KXViewerSessionController> KXViewerSessionController::make(
    std::shared_ptr<Executor> executor, Config config, Dependencies dependencies) {
    auto controller = std::make_shared<KXViewerSessionController>(
        std::move(executor), std::move(config), std::move(dependencies));
    controller->box_->set(controller);
    return controller;
}

KXViewerSessionController::KXViewerSessionController(std::shared_ptr<Executor> executor,
                                                     Config config, Dependencies dependencies)
    : Actor(std::move(executor)),
      deviceId_(dependencies.identity.deviceId()),
      config_(clamped(std::move(config))),
      deps_(std::move(dependencies)),
      timers_(*deps_.timers),
      diagnostics_(deps_.diagnostics ? *deps_.diagnostics : KXSessionDiagnostics::shared()),
      enableHotStandbyRelay_(
          config_.enableHotStandbyRelay.value_or(!config_.loopbackOnlyForTesting)) {
    if (!deps_.makePathManager)
        deps_.makePathManager = [](DeviceRole role, SessionKeys keys, SteadyClock clock) {
            return PathManager::create(role, std::move(keys), std::move(clock));
        };
    if (!deps_.makeBridge) deps_.makeBridge = [] { return std::make_shared<LoopbackBridge>(); };
    if (!deps_.punchRuns.hardSide) deps_.punchRuns = PunchRuns::engine();
}

KXViewerSessionController::~KXViewerSessionController() {
    if (pendingConnect_) pendingConnect_->done.cancel();
    if (activeSession_) {
        activeSession_->cancel.cancel();
        if (activeSession_->statsTask) activeSession_->statsTask->cancel();
        if (activeSession_->pathTask) activeSession_->pathTask->cancel();
        if (activeSession_->punchReadyWaiter)
            activeSession_->punchReadyWaiter->waiter->resume(std::nullopt);
    }
    // Waiting tasks hold the controller weakly: resumed, they find it gone and end.
    resumeRelayQuestion(std::nullopt);
    // Audio threads may still hold the boxes: they keep no session's device alive.
    directMicIngress_->clear();
    directPlayoutBridge_->clear();
}

std::optional<SessionGrants> KXViewerSessionController::activeGrants() const {
    if (!activeSession_) return std::nullopt;
    return activeSession_->grants;
}

std::optional<std::string> KXViewerSessionController::activeSessionId() const {
    if (!activeSession_) return std::nullopt;
    return activeSession_->sessionId;
}

std::optional<double> KXViewerSessionController::secondsSinceLastFrame() const {
    if (!activeSession_ || !activeSession_->lastFrameAtMs) return std::nullopt;
    const std::int64_t ms = deps_.monotonicNowMs() - *activeSession_->lastFrameAtMs;
    return static_cast<double>(std::max<std::int64_t>(0, ms)) / 1000.0;
}

void KXViewerSessionController::setVideoFrameHandler(VideoFrameHandler handler) {
    videoFrameHandler_ = std::move(handler);
    if (activeSession_)
        activeSession_->webrtc->callbacks().setOnRemoteVideoRTCFrame(videoFrameHandler_);
}

void KXViewerSessionController::attachVideoRenderer(std::shared_ptr<VideoRenderer> renderer) {
    attachedRenderer_ = renderer;
    if (activeSession_ && renderer) activeSession_->webrtc->addRemoteVideoRenderer(renderer);
}

void KXViewerSessionController::detachVideoRenderer(
    const std::shared_ptr<VideoRenderer>& renderer) {
    if (attachedRenderer_ == renderer) attachedRenderer_.reset();
    if (activeSession_ && renderer) activeSession_->webrtc->removeRemoteVideoRenderer(renderer);
}

void KXViewerSessionController::emit(ViewerSessionEvent event) {
    if (eventHandler_) eventHandler_(event);
}

void KXViewerSessionController::log(const std::string& line) {
    diagnostics_.log(line + " app=" + std::string(wireString(diagnostics_.currentAppLifecycle())));
}

KXViewerSessionController::ActiveViewerSession* KXViewerSessionController::sessionWithId(
    const std::string& sessionId) {
    return activeSession_ && activeSession_->sessionId == sessionId ? &*activeSession_ : nullptr;
}

// ---------------------------------------------------------------- the ordered inbox

void KXViewerSessionController::postOrdered(
    const std::shared_ptr<ActorBox<KXViewerSessionController>>& box, InboxItem item) {
    box->post([item = std::move(item)](KXViewerSessionController& self) mutable {
        self.enqueue(std::move(item));
    });
}

void KXViewerSessionController::enqueue(InboxItem item) {
    if (inbox_.push(std::move(item)))
        spawnCatching(
            actorExecutor(),
            OrderedInbox<KXViewerSessionController>::drain(
                weakSelf(this), &KXViewerSessionController::inbox_, "viewer inbox_error what="),
            "viewer inbox");
}

void KXViewerSessionController::receiveEnvelope(WSEnvelope envelope) {
    postOrdered(box_, [envelope = std::move(envelope)](KXViewerSessionController& self) -> Task<> {
        // Handled one after the other; what waits long (the path plan) runs as its own task.
        return self.handleEnvelope(envelope);
    });
}

// ---------------------------------------------------------------- direct audio

void KXViewerSessionController::enqueueLocalMicDirect(const float* samples, std::int32_t frameCount,
                                                      std::int32_t channels) {
    if (!samples || frameCount <= 0 || channels <= 0) return;
    directMicIngress_->enqueueIfEnabled(samples, frameCount, channels);
}

bool KXViewerSessionController::pullPlayoutInterleavedFloat32(float* destination,
                                                              std::int32_t frameCount,
                                                              std::int32_t channels, float gain) {
    if (frameCount <= 0 || channels <= 0) return false;
    return directPlayoutBridge_->pullInterleaved(destination,
                                                 static_cast<std::uint32_t>(frameCount),
                                                 static_cast<std::uint32_t>(channels), gain);
}

bool KXViewerSessionController::pullPlayoutDeinterleavedFloat32(float* left, float* right,
                                                                std::int32_t frameCount,
                                                                float gain) {
    if (frameCount <= 0) return false;
    return directPlayoutBridge_->pullDeinterleaved(left, right,
                                                   static_cast<std::uint32_t>(frameCount), gain);
}

// ---------------------------------------------------------------- preprobe

Task<> KXViewerSessionController::preprobeLocalNetwork() {
    if (activeSession_ || pendingSessionId_ || isPreprobing_) co_return;
    const std::string signature =
        localNetworkSignature(config_.loopbackOnlyForTesting, deps_.probeEnvironment);
    if (cachedPreprobe_) {
        const std::int64_t age = monoNow() - cachedPreprobe_->probedAtMs;
        const std::int64_t threshold =
            config_.preprobeMaxAgeMs >= 40000 ? 20000 : config_.preprobeMaxAgeMs / 2;
        const bool stale = age < 0 || age > threshold;
        if (!stale && cachedPreprobe_->networkSig == signature) co_return;
    }
    isPreprobing_ = true;
    auto [reflectors, publicStun] = co_await serverStunLists(*deps_.transport);
    std::optional<LocalProbeContext> context = co_await probeLocalNetwork(
        1, config_.loopbackOnlyForTesting, reflectors, publicStun, deps_.probeEnvironment);
    isPreprobing_ = false;
    if (!context) co_return;
    if (activeSession_ || pendingSessionId_) co_return;  // the context closes itself
    clearCachedPreprobe();
    const std::string iface = context->interfaceName.value_or("none");
    const std::string nat(wireString(context->netInfo.mapping.kind));
    cachedPreprobe_ = CachedPreprobe{std::move(*context), monoNow(), signature};
    log("viewer preprobe_ready iface=" + iface + " nat=" + nat);
}

void KXViewerSessionController::clearCachedPreprobe() {
    if (cachedPreprobe_) cachedPreprobe_->context.closeAll();
    cachedPreprobe_.reset();
}

std::optional<LocalProbeContext> KXViewerSessionController::takeCachedPreprobe() {
    if (!cachedPreprobe_) return std::nullopt;
    CachedPreprobe cache = std::move(*cachedPreprobe_);
    cachedPreprobe_.reset();
    const std::int64_t age = monoNow() - cache.probedAtMs;
    const bool sigMatch = localNetworkSignature(config_.loopbackOnlyForTesting,
                                                deps_.probeEnvironment) == cache.networkSig;
    if (age < 0 || age > config_.preprobeMaxAgeMs || !sigMatch) {
        cache.context.closeAll();
        log("viewer preprobe_expired ageMs=" + std::to_string(age) +
            " sigMatch=" + (sigMatch ? "true" : "false"));
        return std::nullopt;
    }
    log("viewer preprobe_hit ageMs=" + std::to_string(age));
    return std::optional<LocalProbeContext>(std::move(cache.context));
}

// ---------------------------------------------------------------- signaling sends

Task<bool> KXViewerSessionController::sendSignalingBody(WSMessageBody body) {
    try {
        co_await withDeadline(deps_.transport->send(std::move(body), std::nullopt), timers_,
                              secondsToMs(config_.signalingSendDeadlineSeconds));
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

// The envelope id of the send, or none when encoding or sending failed.
Task<std::optional<std::string>> KXViewerSessionController::sendPeerPayload(std::string to,
                                                                            PeerPayload payload) {
    JSONValue value;
    try {
        value = KXJSONCoding::toJSONValue(payload);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    try {
        std::string id = co_await withDeadline(
            deps_.transport->send(PeerSendBody{std::move(to), std::move(value)}, std::nullopt),
            timers_, secondsToMs(config_.signalingSendDeadlineSeconds));
        co_return id;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

Task<> KXViewerSessionController::sendConnectCancel(std::string hostId, std::string sessionId) {
    co_await sendPeerPayload(std::move(hostId),
                             PeerPayload(ConnectCancelMessage{std::move(sessionId), {}, {}}));
}

// ---------------------------------------------------------------- connect

void KXViewerSessionController::expireHandshake(std::string sessionId) {
    if (!pendingConnect_ || pendingConnect_->sessionId != sessionId) return;
    // The connect itself clears the pending state when it ends.
    if (pendingConnect_->waiter.isWaiting())
        pendingConnect_->waiter.resume(Rejected{SessionEndReason::timeout, std::nullopt});
}

Task<> KXViewerSessionController::handshakeTimer(std::weak_ptr<KXViewerSessionController> weak,
                                                 std::string sessionId, Timers* timers,
                                                 std::int64_t ms) {
    CancelToken done;
    {
        auto self = weak.lock();
        if (!self || !self->pendingConnect_ || self->pendingConnect_->sessionId != sessionId)
            co_return;
        done = self->pendingConnect_->done;
    }
    if (!co_await sleepFor(*timers, ms, done)) co_return;
    if (auto self = weak.lock()) self->expireHandshake(sessionId);
}

Task<> KXViewerSessionController::connectProbe(std::shared_ptr<PendingConnect> connect,
                                               bool loopbackOnly,
                                               std::vector<EndpointDescriptor> reflectors,
                                               std::vector<EndpointDescriptor> publicStun,
                                               LocalProbeEnvironment environment) {
    std::optional<LocalProbeContext> context;
    try {
        context = co_await probeLocalNetwork(1, loopbackOnly, std::move(reflectors),
                                             std::move(publicStun), std::move(environment));
    } catch (const std::exception&) {
    }
    if (connect->probeCancelled) {
        if (context) context->closeAll();
        context.reset();
    }
    connect->probe = std::move(context);
    connect->probeFinished = true;
    connect->probeDone.resume(true);
}

// Waits for the probe to finish and closes whatever it opened; the connect goes on meanwhile.
Task<> KXViewerSessionController::releaseProbe(std::shared_ptr<PendingConnect> connect) {
    connect->probeCancelled = true;
    if (!connect->probeFinished) co_await connect->probeDone.wait();
    if (connect->probe) connect->probe->closeAll();
    connect->probe.reset();
}

Task<> KXViewerSessionController::failConnect(std::string sessionId, SessionEndReason reason,
                                              std::int64_t sinceMs) {
    if (pendingSessionId_ != sessionId) co_return;  // superseded: the newer connect reports
    pendingSessionId_.reset();
    if (pendingConnect_ && pendingConnect_->sessionId == sessionId) {
        pendingConnect_->done.cancel();
        pendingConnect_.reset();
    }
    setPhase(ViewerSessionPhase::ended(reason), sinceMs);
    emit(viewerevent::Ended{reason});
}

Task<> KXViewerSessionController::connect(PairedHostRecord host, ConnectPurpose purpose,
                                          RelayUserPolicy relayPolicy, bool preferRelayFirst,
                                          bool forceTakeover, double requestTimeoutSeconds) {
    // A connect still waiting is superseded: its waiter ends, it cleans up without events,
    // and its host hears that it is cancelled.
    std::optional<std::pair<std::string, std::string>> superseded;
    if (pendingSessionId_ && pendingHost_)
        superseded.emplace(pendingHost_->deviceId, *pendingSessionId_);
    if (auto old = std::exchange(pendingConnect_, nullptr)) {
        old->done.cancel();
        old->waiter.resume(Rejected{SessionEndReason::viewerClosed, std::nullopt});
    }

    auto pc = std::make_shared<PendingConnect>();
    pc->sessionId = KXRandom::hexID();
    pc->host = host;
    pc->startMs = wallNow();
    const std::string sessionId = pc->sessionId;
    const std::int64_t startMs = pc->startMs;
    pendingConnect_ = pc;
    pendingHost_ = host;
    pendingSessionId_ = sessionId;
    pendingStartMs_ = startMs;
    pendingEPubV_ = pc->keyPair.publicKeyBytes();
    bufferedHandshakeOutcome_.reset();
    bufferedSealedEnvelopes_.clear();
    auto stillPending = [this, pc] { return pendingConnect_ == pc; };

    if (superseded) co_await sendConnectCancel(superseded->first, superseded->second);
    if (!stillPending()) co_return;
    co_await disconnect(SessionEndReason::viewerClosed, false, true, std::nullopt);
    if (!stillPending()) co_return;
    setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::requesting), startMs);

    std::optional<PeerPayload> request;
    try {
        request.emplace(SessionHandshakeCrypto::makeConnectRequest(
            deps_.identity, sessionId, host.deviceId, pc->keyPair.publicKeyBytes(), startMs,
            purpose, forceTakeover ? std::optional<bool>(true) : std::nullopt));
    } catch (const std::exception&) {
    }
    if (!request) {
        co_await failConnect(sessionId, SessionEndReason::internal, startMs);
        co_return;
    }
    pc->sendingRequest = true;
    std::optional<std::string> envelopeId = co_await sendPeerPayload(host.deviceId, *request);
    pc->sendingRequest = false;
    if (!stillPending()) co_return;
    if (!envelopeId) {
        co_await failConnect(sessionId, SessionEndReason::internal, startMs);
        co_return;
    }
    pc->requestEnvelopeId = envelopeId;
    for (const auto& [re, code] : std::exchange(pc->earlyErrors, {}))
        if (re == *envelopeId) co_await handleError(WSErrorBody{code, {}, {}}, re);

    std::optional<LocalProbeContext> cached = takeCachedPreprobe();
    lastConnectUsedPreprobe_ = cached.has_value();
    if (cached) {
        pc->probe = std::move(cached);
        pc->probeFinished = true;
    } else {
        auto [reflectors, publicStun] = co_await serverStunLists(*deps_.transport);
        spawnCatching(actorExecutor(),
                      connectProbe(pc, config_.loopbackOnlyForTesting, std::move(reflectors),
                                   std::move(publicStun), deps_.probeEnvironment),
                      "viewer connect probe");
        if (!stillPending()) {
            co_await releaseProbe(pc);
            co_return;
        }
    }
    if (host.confirmEachTime)
        setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::awaitingApproval), startMs);

    HandshakeOutcome outcome;
    if (bufferedHandshakeOutcome_) {
        outcome = std::move(*bufferedHandshakeOutcome_);
        bufferedHandshakeOutcome_.reset();
    } else {
        spawnCatching(
            actorExecutor(),
            handshakeTimer(weakSelf(this), sessionId, &timers_, secondsToMs(requestTimeoutSeconds)),
            "viewer handshake timer");
        outcome = co_await pc->waiter.wait();
    }
    pc->done.cancel();
    if (!stillPending()) {
        co_await releaseProbe(pc);
        co_return;
    }

    if (const auto* rejected = std::get_if<Rejected>(&outcome)) {
        spawnCatching(actorExecutor(), releaseProbe(pc), "viewer probe release");
        // The host has not answered (a time-out, a refused request): it must not keep an
        // approval or a setup for this id.
        if (rejected->reason == SessionEndReason::timeout ||
            rejected->reason == SessionEndReason::internal)
            spawnCatching(actorExecutor(), sendConnectCancel(host.deviceId, sessionId),
                          "viewer connect cancel");
        if (rejected->reason == SessionEndReason::busy)
            emit(viewerevent::HostBusy{rejected->activePeerName});
        co_await failConnect(sessionId, rejected->reason, startMs);
        co_return;
    }
    if (std::holds_alternative<PeerOffline>(outcome)) {
        spawnCatching(actorExecutor(), releaseProbe(pc), "viewer probe release");
        emit(viewerevent::HostOffline{});
        co_await failConnect(sessionId, SessionEndReason::timeout, startMs);
        co_return;
    }

    const ConnectAcceptMessage accept = std::get<Accepted>(outcome).accept;
    std::optional<SessionKeys> keys;
    try {
        const std::vector<std::uint8_t> ePubH = SessionHandshakeCrypto::verifyConnectAccept(
            accept, sessionId, host.deviceId, host.publicKeyX963.bytes, deviceId_,
            pc->keyPair.publicKeyBytes());
        keys = pc->keyPair.deriveSessionKeys(ePubH, sessionId, deviceId_, host.deviceId,
                                             pc->keyPair.publicKeyBytes(), ePubH, accept.grants);
    } catch (const std::exception&) {
    }
    if (!keys) {
        co_await releaseProbe(pc);
        if (!stillPending()) co_return;
        spawnCatching(actorExecutor(), sendConnectCancel(host.deviceId, sessionId),
                      "viewer connect cancel");
        co_await failConnect(sessionId, SessionEndReason::denied, startMs);
        co_return;
    }
    setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::negotiating), startMs);
    if (!pc->probeFinished) co_await pc->probeDone.wait();
    std::optional<LocalProbeContext> context = std::move(pc->probe);
    pc->probe.reset();
    if (!stillPending()) co_return;  // the context closes itself
    if (!context) {
        spawnCatching(actorExecutor(), sendConnectCancel(host.deviceId, sessionId),
                      "viewer connect cancel");
        co_await failConnect(sessionId, SessionEndReason::internal, startMs);
        co_return;
    }
    co_await setUpSession(pc, accept, *keys, std::move(*context));
    (void)relayPolicy;
    (void)preferRelayFirst;
    if (activeSession_ && activeSession_->sessionId == sessionId) {
        activeSession_->relayPolicy = relayPolicy;
        activeSession_->preferRelayFirst = preferRelayFirst;
    }
}

void KXViewerSessionController::wireEngineCallbacks(const std::shared_ptr<WebRTCEngine>& engine,
                                                    const std::string& sessionId) {
    std::weak_ptr<ActorBox<KXViewerSessionController>> box = box_;
    engine->callbacks().setOnDataChannelOpen([box, sessionId](const std::string& label) {
        if (auto alive = box.lock())
            postOrdered(alive, [sessionId, label](KXViewerSessionController& self) {
                self.handleDataChannelOpen(label, sessionId);
                return noWork();
            });
    });
    engine->callbacks().setOnDataChannelMessage(
        [box, sessionId](const std::string& label, const std::vector<std::uint8_t>& bytes,
                         bool isBinary) {
            if (auto alive = box.lock())
                postOrdered(
                    alive, [sessionId, label, bytes, isBinary](KXViewerSessionController& self) {
                        return self.handleDataChannelMessage(label, bytes, isBinary, sessionId);
                    });
        });
    engine->callbacks().setOnRemoteVideoFrame([box, sessionId](const WebRTCVideoFrameInfo&) {
        if (auto alive = box.lock())
            postOrdered(alive, [sessionId](KXViewerSessionController& self) {
                self.handleRemoteVideoFrame(sessionId);
                return noWork();
            });
    });
}

Task<> KXViewerSessionController::setUpSession(std::shared_ptr<PendingConnect> pc,
                                               ConnectAcceptMessage accept, SessionKeys keys,
                                               LocalProbeContext context) {
    const std::string sessionId = pc->sessionId;
    const PairedHostRecord host = pc->host;
    std::shared_ptr<LoopbackBridge> bridge;
    std::shared_ptr<WebRTCEngine> engine;
    try {
        bridge = deps_.makeBridge();
        if (bridge && deps_.engineFactory)
            engine = deps_.engineFactory->makeEngine(viewerEngineConfiguration());
    } catch (const std::exception&) {
        engine.reset();
    }
    if (!bridge || !engine) {
        if (bridge) bridge->stop();
        context.closeAll();
        spawnCatching(actorExecutor(), sendConnectCancel(host.deviceId, sessionId),
                      "viewer connect cancel");
        co_await failConnect(sessionId, SessionEndReason::internal, pc->startMs);
        co_return;
    }
    engine->setLocalAudioEnabled(false);
    engine->callbacks().setOnRemoteVideoRTCFrame(videoFrameHandler_);
    if (attachedRenderer_) engine->addRemoteVideoRenderer(attachedRenderer_);

    std::shared_ptr<PathManager> pathManager =
        deps_.makePathManager(DeviceRole::viewer, keys, deps_.monotonicNowMs);
    std::weak_ptr<PathManager> weakManager = pathManager;
    std::weak_ptr<LoopbackBridge> weakBridge = bridge;
    bridge->start([weakManager](std::vector<std::uint8_t> bytes) {
        if (auto manager = weakManager.lock()) manager->sendDataPayload(bytes);
    });
    auto onData = [weakBridge](std::vector<std::uint8_t> bytes) {
        if (auto alive = weakBridge.lock()) alive->sendToWebRTC(bytes);
    };
    // Events carry the session id they belong to, and keep their order through the inbox.
    std::weak_ptr<ActorBox<KXViewerSessionController>> box = box_;
    auto onEvent = [box, sessionId](const PathManagerEvent& event) {
        if (auto alive = box.lock())
            postOrdered(alive, [sessionId, event](KXViewerSessionController& self) {
                return self.handlePathManagerEvent(sessionId, event);
            });
    };
    if (config_.pathManagerThreads)
        pathManager->start(onData, onEvent);
    else
        pathManager->startDriven(onData, onEvent);

    const std::shared_ptr<CustomAudioDevice> audioDevice = engine->customAudioDevice();
    activeSession_.emplace(ActiveViewerSession{
        .sessionId = sessionId,
        .host = host,
        .startTimeMs = pc->startMs,
        .keys = keys,
        .grants = accept.grants,
        .sealed = std::make_shared<SealedChannel>(sessionId, DeviceRole::viewer, deviceId_,
                                                  host.deviceId, keys),
        .interfaceName = context.interfaceName,
        .primarySocket = std::move(context.primarySocket),
        .lanSocket = std::move(context.lanSocket),
        .ipv6Socket = std::move(context.ipv6Socket),
        .stunDescriptors = context.stunDescriptors,
        .pathManager = pathManager,
        .bridge = bridge,
        .webrtc = engine,
        .localNetInfo = context.netInfo,
    });
    directMicIngress_->set(audioDevice, false);
    directPlayoutBridge_->set(audioDevice);
    pendingSessionId_.reset();
    pendingConnect_.reset();
    wireEngineCallbacks(engine, sessionId);

    const NetInfoBody& info = activeSession_->localNetInfo;
    log("viewer net_info_ready iface=" + context.interfaceName.value_or("none") + " lanCount=" +
        std::to_string(info.lan.size()) + " v6Count=" + std::to_string(info.ipv6.size()) +
        " nat=" + std::string(wireString(info.mapping.kind)) +
        " spread=" + std::to_string(info.mapping.portSpread) +
        " egress=" + redactedAddressList(info.mapping.egressIps) +
        " vpn=" + (info.iface.vpnActive ? "true" : "false"));

    // Our net.info goes out before the host's early messages are replayed: a replayed net.info
    // starts the path plan, whose punch plan must not reach the host ahead of our report.
    std::vector<BufferedSealed> early;
    for (auto& entry : std::exchange(bufferedSealedEnvelopes_, {}))
        if (entry.envelope.sessionId == sessionId) early.push_back(std::move(entry));
    bool sent = true;
    try {
        co_await sendSealed(SealedMessage::netInfo(info));
    } catch (const std::exception&) {
        sent = false;
    }
    if (!sessionWithId(sessionId)) co_return;
    if (!sent) {
        co_await disconnect(SessionEndReason::internal, true, true, std::nullopt);
        co_return;
    }
    for (auto& entry : early) {
        if (!sessionWithId(sessionId)) co_return;
        co_await handleSealedMessage(std::move(entry.envelope), std::move(entry.senderId));
    }
    co_await sendSdpOffer(sessionId);
    // The network changed while we connected: the sockets of the setup may belong to the old
    // one.
    if (networkChangedDuringConnect_ == sessionId && sessionWithId(sessionId)) {
        networkChangedDuringConnect_.reset();
        spawnTask(
            [](KXViewerSessionController& self) {
                return self.recoverPath(std::nullopt, "network_change");
            },
            "viewer path recovery");
    }
}

Task<> KXViewerSessionController::sendSdpOffer(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || session->sdpOfferSent) co_return;
    session->sdpOfferSent = true;
    log("viewer sending_sdp_offer session=" + shortId(sessionId) +
        " path=" + std::string(wireString(session->lastPathKind)));
    std::optional<std::string> offer;
    std::shared_ptr<WebRTCEngine> engine = session->webrtc;
    try {
        offer = co_await engine->createOffer();
    } catch (const std::exception&) {
    }
    if (!sessionWithId(sessionId)) co_return;
    bool sent = false;
    if (offer) {
        try {
            co_await sendSealed(SealedMessage::sdpOffer(SDPBody{*offer}));
            sent = true;
        } catch (const std::exception&) {
        }
    }
    if (!sent && sessionWithId(sessionId))
        co_await disconnect(SessionEndReason::internal, true, true, std::nullopt);
}

Task<> KXViewerSessionController::cancel() {
    clearCachedPreprobe();
    if (pendingSessionId_ && pendingHost_) {
        const std::string sessionId = *pendingSessionId_;
        const std::string hostId = pendingHost_->deviceId;
        pendingSessionId_.reset();
        // The waiting connect finds itself superseded and ends without events: the one end
        // report of this connect is the one below.
        if (auto pc = std::exchange(pendingConnect_, nullptr)) {
            pc->done.cancel();
            pc->waiter.resume(Rejected{SessionEndReason::viewerClosed, std::nullopt});
        }
        co_await sendConnectCancel(hostId, sessionId);
    }
    co_await disconnect(SessionEndReason::viewerClosed, true, true, std::nullopt);
}

// ---------------------------------------------------------------- end

Task<> KXViewerSessionController::sendRelayReleases(std::vector<std::uint64_t> ids,
                                                    std::string reasonText,
                                                    std::vector<std::uint64_t>* unsent) {
    for (std::uint64_t id : ids) {
        log("viewer relay_release alloc=" + std::to_string(id) + " reason=" + reasonText);
        if (!co_await sendSignalingBody(RelayReleaseBody{id})) unsent->push_back(id);
    }
}

Task<> KXViewerSessionController::disconnect(SessionEndReason reason, bool emitEnded,
                                             bool notifyPeer, std::optional<std::string> peerName) {
    respondToRelayDecision(false);
    directMicIngress_->clear();
    directPlayoutBridge_->clear();
    if (!activeSession_) {
        if (emitEnded && currentPhase_.value != ViewerSessionPhase::Case::idle) {
            if (reason == SessionEndReason::takenOver) emit(viewerevent::TakenOver{peerName});
            setPhase(ViewerSessionPhase::ended(reason), pendingStartMs_);
            emit(viewerevent::Ended{reason});
        }
        co_return;
    }
    ActiveViewerSession session = std::move(*activeSession_);
    activeSession_.reset();
    if (recoveringPathSessionId_ == session.sessionId) recoveringPathSessionId_.reset();
    session.cancel.cancel();
    if (session.pathTask) session.pathTask->cancel();
    if (session.recoveryWatchdogTask) session.recoveryWatchdogTask->cancel();
    if (session.directUpgradeTask) session.directUpgradeTask->cancel();
    if (session.relayRetryTask) session.relayRetryTask->cancel();
    if (session.relayFallbackTask) session.relayFallbackTask->cancel();
    for (const auto& [id, task] : session.relayRenewalTasks) task.cancel();
    if (session.statsTask) session.statsTask->cancel();
    if (session.punchReadyWaiter) session.punchReadyWaiter->waiter->resume(std::nullopt);
    session.punchReadyWaiter.reset();

    const std::string reasonText(wireString(reason));
    std::vector<std::uint64_t> releases;
    if (session.activeRelayAllocationId) releases.push_back(*session.activeRelayAllocationId);
    for (std::uint64_t id : session.replacedRelayAllocationIds)
        if (std::find(releases.begin(), releases.end(), id) == releases.end())
            releases.push_back(id);
    std::erase_if(releases,
                  [&](std::uint64_t id) { return session.releasedRelayAllocationIds.count(id); });
    std::vector<std::uint64_t> unsentReleases;
    co_await sendRelayReleases(releases, reasonText, &unsentReleases);

    log("viewer session_end reason=" + reasonText +
        " lastPath=" + std::string(wireString(session.lastPathKind)));

    try {
        session.webrtc->sendText(KXJSONCoding::encode(InputChannelMessage::releaseAll()), "input");
    } catch (const std::exception&) {
    }
    session.webrtc->setLocalAudioEnabled(false);
    if (notifyPeer) {
        try {
            session.webrtc->sendText(
                KXJSONCoding::encode(ControlChannelMessage::end(ControlEnd{reason, std::nullopt})),
                "control");
        } catch (const std::exception&) {
        }
        std::optional<SealedEnvelope> envelope;
        try {
            envelope = session.sealed->seal(
                SealedMessage::sessionEnd(SessionEndBody{reason, std::nullopt}));
        } catch (const std::exception&) {
        }
        if (envelope) co_await sendPeerPayload(session.host.deviceId, PeerPayload(*envelope));
    }

    const std::int64_t endedAtMs = wallNow();
    const bool reported = co_await sendSignalingBody(
        SessionEndedBody{session.sessionId, reasonText, std::nullopt, std::nullopt});
    if (reported && unsentReleases.empty()) {
        if (pendingDeferredSessionEnd_ &&
            pendingDeferredSessionEnd_->sessionId == session.sessionId)
            pendingDeferredSessionEnd_.reset();
    } else {
        // Releases of an older deferred end are kept too: the server must hear of each.
        std::vector<std::uint64_t> keep = std::move(unsentReleases);
        if (pendingDeferredSessionEnd_)
            for (std::uint64_t id : pendingDeferredSessionEnd_->unsentRelayReleases)
                if (std::find(keep.begin(), keep.end(), id) == keep.end()) keep.push_back(id);
        pendingDeferredSessionEnd_ =
            DeferredSessionEnd{session.sessionId, reason, endedAtMs, std::move(keep), reported};
        if (!reported)
            log("viewer session_ended_deferred_queued session=" + shortId(session.sessionId) +
                " reason=" + reasonText);
    }

    session.webrtc->close();
    session.bridge->stop();
    // A socket lent to a punch run stays open under it: its paths go first, so that the
    // manager's stop does not close it, and the run's return closes it.
    PathManager::SocketSet lent;
    for (const auto& [socket, loan] : lentSockets_) lent.insert(socket);
    session.pathManager->removePathsOnSockets(lent);
    session.pathManager->stop();
    for (const auto& socket : {session.primarySocket, session.lanSocket, session.ipv6Socket})
        closeWhenFree(socket);
    for (const auto& socket : session.retiredSockets) closeWhenFree(socket);

    if (emitEnded) {
        if (reason == SessionEndReason::takenOver) emit(viewerevent::TakenOver{peerName});
        setPhase(ViewerSessionPhase::ended(reason), session.startTimeMs);
        emit(viewerevent::Ended{reason});
    }
}

// ---------------------------------------------------------------- signaling dispatch

void KXViewerSessionController::deliverHandshakeOutcome(HandshakeOutcome outcome) {
    if (pendingConnect_ && pendingConnect_->waiter.resume(outcome)) return;
    if (pendingSessionId_) bufferedHandshakeOutcome_ = std::move(outcome);
}

Task<> KXViewerSessionController::handleError(const WSErrorBody& error,
                                              std::optional<std::string> re) {
    PendingConnect* pc = pendingConnect_.get();
    // An error that answers another request (an old session's end, a relay request) is not
    // the connect's.
    if (pc && re && !pc->requestEnvelopeId && pc->sendingRequest) {
        pc->earlyErrors.emplace_back(*re, error.code);
        co_return;
    }
    const bool answersRequest = pc && re && pc->requestEnvelopeId == re;
    const bool forConnect = pendingSessionId_ && (!re || answersRequest);
    switch (error.code) {
        case ProtocolErrorCode::peerOffline:
            if (forConnect)
                deliverHandshakeOutcome(PeerOffline{});
            else if (activeSession_)
                emit(viewerevent::HostOffline{});
            break;
        case ProtocolErrorCode::notLinked:
            if (forConnect) deliverHandshakeOutcome(Rejected{SessionEndReason::notPaired, {}});
            break;
        case ProtocolErrorCode::rateLimited:
        case ProtocolErrorCode::payloadTooLarge:
        case ProtocolErrorCode::internal:
            if (answersRequest && pendingSessionId_)
                deliverHandshakeOutcome(Rejected{SessionEndReason::internal, {}});
            break;
        default:
            break;
    }
}

void KXViewerSessionController::applyClockSample(std::int64_t serverTimeMs) {
    const std::int64_t monotonic = monoNow();
    const std::int64_t wall = wallNow();
    localServerClock_.recordSample(serverTimeMs, monotonic, wall, 0);
}

Task<> KXViewerSessionController::handleEnvelope(WSEnvelope envelope) {
    const WSMessageBody& message = envelope.message;
    if (const auto* error = message.get<WSMessageBody::Case::error>()) {
        co_await handleError(*error, envelope.re);
    } else if (const auto* ok = message.get<WSMessageBody::Case::authOk>()) {
        applyClockSample(ok->serverTime);
    } else if (const auto* pong = message.get<WSMessageBody::Case::pong>()) {
        applyClockSample(pong->serverTime);
    } else if (const auto* recv = message.get<WSMessageBody::Case::peerRecv>()) {
        std::optional<PeerPayload> payload;
        try {
            payload = KXJSONCoding::fromJSONValue<PeerPayload>(recv->payload);
        } catch (const std::exception&) {
            co_return;
        }
        const bool fromPendingHost =
            pendingSessionId_ && pendingHost_ && recv->from == pendingHost_->deviceId;
        if (const auto* accept = payload->get<ConnectAcceptMessage>()) {
            if (fromPendingHost && accept->sessionId == *pendingSessionId_)
                deliverHandshakeOutcome(Accepted{*accept});
        } else if (const auto* reject = payload->get<ConnectRejectMessage>()) {
            if (!fromPendingHost || reject->sessionId != *pendingSessionId_) co_return;
            try {
                SessionHandshakeCrypto::verifyConnectReject(
                    *reject, *pendingSessionId_, pendingHost_->deviceId,
                    pendingHost_->publicKeyX963.bytes, deviceId_);
            } catch (const std::exception&) {
                co_return;
            }
            deliverHandshakeOutcome(Rejected{reject->reason, reject->activePeerName});
        } else if (const auto* sealed = payload->get<SealedEnvelope>()) {
            co_await handleSealedMessage(*sealed, recv->from);
        }
    } else if (const auto* granted = message.get<WSMessageBody::Case::relayGranted>()) {
        co_await handleRelayGranted(*granted);
    } else if (const auto* denied = message.get<WSMessageBody::Case::relayDenied>()) {
        co_await handleRelayDenied(*denied);
    } else if (const auto* usage = message.get<WSMessageBody::Case::relayUsage>()) {
        log("viewer relay_usage alloc=" + std::to_string(usage->allocationId) +
            " remaining=" + std::to_string(usage->remaining) +
            " rateLimitBps=" + std::to_string(usage->rateLimitBps.value_or(0)));
    }
}

Task<> KXViewerSessionController::handleRelayDenied(RelayDeniedBody body) {
    log("viewer relay_denied session=" + (body.sessionId ? shortId(*body.sessionId) : "-") +
        " reason=" + body.reason);
    if (!activeSession_ || !body.sessionId || *body.sessionId != activeSession_->sessionId)
        co_return;
    ActiveViewerSession& session = *activeSession_;
    const std::optional<std::uint64_t> inFlight = session.relayRenewInFlightAllocationId;
    session.relayRequested = false;
    session.relayRenewInFlightAllocationId.reset();
    const bool noQuota = body.reason == "relay_no_quota";
    if (inFlight && inFlight == session.activeRelayAllocationId) {
        log("viewer relay_renew_denied alloc=" + std::to_string(*inFlight) +
            " reason=" + body.reason + " fallback=fresh_alloc");
        if (!noQuota) {
            co_await requestRelay(*body.sessionId, "renew_denied_fallback", inFlight);
            co_return;
        }
    }
    if (session.pathManager->hasLiveActivePath()) co_return;
    // A negotiation or a recovery still looking for a path decides the end itself.
    if ((session.pathTask && !session.pathTask->isCancelled()) ||
        recoveringPathSessionId_ == session.sessionId || session.recoveryWatchdogTask)
        co_return;
    co_await disconnect(noQuota ? SessionEndReason::relayNoQuota : SessionEndReason::noPath, true,
                        true, std::nullopt);
}

Task<> KXViewerSessionController::handleSealedMessage(SealedEnvelope envelope,
                                                      std::string senderId) {
    if (!activeSession_) {
        if (pendingSessionId_ && pendingHost_ && envelope.sessionId == *pendingSessionId_ &&
            senderId == pendingHost_->deviceId &&
            bufferedSealedEnvelopes_.size() < maxBufferedSealedEnvelopes)
            bufferedSealedEnvelopes_.push_back({std::move(senderId), std::move(envelope)});
        co_return;
    }
    ActiveViewerSession& session = *activeSession_;
    if (senderId != session.host.deviceId || envelope.sessionId != session.sessionId) co_return;
    const std::string sessionId = session.sessionId;
    // Opened on a trial copy taken and stored back without a wait in between: a plaintext that
    // does not decode leaves the receive sequence where it was.
    std::optional<SealedMessage> message;
    try {
        SealedChannel trial = *session.sealed;
        message.emplace(trial.open(envelope));
        *session.sealed = trial;
    } catch (const std::exception&) {
        co_return;
    }
    if (const auto* info = message->get<SealedMessage::Kind::netInfo>()) {
        co_await handleHostNetInfo(sessionId, *info);
    } else if (const auto* ready = message->get<SealedMessage::Kind::punchReady>()) {
        log("viewer punch_ready_recv attempt=" + std::to_string(ready->attempt) +
            " peerOpenedSockets=" + std::to_string(ready->sockets));
        ActiveViewerSession* current = sessionWithId(sessionId);
        if (!current) co_return;
        current->punchReadyByAttempt[ready->attempt] = *ready;
        // Only the latest attempts matter; the oldest notices go.
        while (current->punchReadyByAttempt.size() > maxKeptPunchReadyAttempts) {
            log("viewer punch_ready_dropped attempt=" +
                std::to_string(current->punchReadyByAttempt.begin()->first));
            current->punchReadyByAttempt.erase(current->punchReadyByAttempt.begin());
        }
        if (current->punchReadyWaiter && current->punchReadyWaiter->attempt == ready->attempt) {
            auto waiter = std::move(current->punchReadyWaiter->waiter);
            current->punchReadyWaiter.reset();
            waiter->resume(*ready);
        }
    } else if (const auto* answer = message->get<SealedMessage::Kind::sdpAnswer>()) {
        co_await handleSdpAnswer(sessionId, *answer);
    } else if (const auto* end = message->get<SealedMessage::Kind::sessionEnd>()) {
        co_await disconnect(end->reason, true, false, end->peerName);
    }
}

Task<> KXViewerSessionController::handleHostNetInfo(std::string sessionId, NetInfoBody body) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    if (body.lan.size() > maxPeerLanEntries) {
        log("viewer peer_net_info_capped field=lan dropped=" +
            std::to_string(body.lan.size() - maxPeerLanEntries));
        body.lan.resize(maxPeerLanEntries);
    }
    session->hostNetInfo = body;
    const std::int64_t attempt = std::max(body.attempt, session->currentAttempt);
    const bool onRelay = session->pathManager->hasLiveActivePath() &&
                         session->pathManager->activePathKind() == PathKind::relay;
    if (onRelay) {
        addViewerCandidatePaths(body, *session, attempt);
        session->pathManager->probeAllPaths();
        // The host's answer to our fresh description: an upgrade punch for that attempt.
        if (!session->isRunningDirectUpgradePhaseB && body.attempt == session->currentAttempt &&
            session->currentAttempt > 1)
            spawnTask(
                [sessionId, body,
                 attempt = session->currentAttempt](KXViewerSessionController& self) {
                    return self.runDirectUpgradePhaseB(sessionId, body, attempt);
                },
                "viewer upgrade punch");
        co_return;
    }
    // Its own task: the negotiation waits for messages (punch-ready, relay grants) that come
    // through the same ordered inbox.
    spawnCatching(actorExecutor(), executePathPlan(sessionId, std::move(body), attempt),
                  "viewer path plan");
}

Task<> KXViewerSessionController::handleSdpAnswer(std::string sessionId, SDPBody body) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::connecting), session->startTimeMs);
    std::shared_ptr<WebRTCEngine> engine = session->webrtc;
    const std::uint16_t port = session->bridge->port();
    bool applied = true;
    try {
        co_await engine->acceptAnswer(body.sdp, port, true);
    } catch (const std::exception&) {
        applied = false;
    }
    session = sessionWithId(sessionId);
    if (!session) co_return;
    if (!applied) {
        co_await disconnect(SessionEndReason::internal, true, true, std::nullopt);
        co_return;
    }
    if (session->pathManager->hasLiveActivePath()) co_await engine->allowLoopbackCandidate();
}

Task<std::optional<PunchReadyBody>> KXViewerSessionController::waitForViewerPunchReady(
    std::string sessionId, std::int64_t attempt, double timeoutSeconds) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return std::nullopt;
    if (auto found = session->punchReadyByAttempt.find(attempt);
        found != session->punchReadyByAttempt.end())
        co_return found->second;
    if (session->punchReadyWaiter) {
        auto older = std::move(session->punchReadyWaiter->waiter);
        session->punchReadyWaiter.reset();
        older->resume(std::nullopt);
    }
    auto waiter = std::make_shared<OneShot<std::optional<PunchReadyBody>>>();
    session->punchReadyWaiter = ActiveViewerSession::PunchReadyWait{attempt, waiter};
    const std::int64_t ms =
        std::max<std::int64_t>(200, static_cast<std::int64_t>(timeoutSeconds * 1000));
    spawnCatching(actorExecutor(),
                  punchReadyTimer(weakSelf(this), sessionId, attempt, &timers_, ms),
                  "viewer punch-ready timer");
    co_return co_await waiter->wait();
}

Task<> KXViewerSessionController::punchReadyTimer(std::weak_ptr<KXViewerSessionController> weak,
                                                  std::string sessionId, std::int64_t attempt,
                                                  Timers* timers, std::int64_t ms) {
    CancelToken cancel;
    {
        auto self = weak.lock();
        if (!self) co_return;
        if (auto* session = self->sessionWithId(sessionId)) cancel = session->cancel;
    }
    co_await sleepFor(*timers, ms, cancel);
    if (auto self = weak.lock()) self->resumePunchReadyWaiter(sessionId, attempt);
}

void KXViewerSessionController::resumePunchReadyWaiter(std::string sessionId,
                                                       std::int64_t attempt) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || !session->punchReadyWaiter || session->punchReadyWaiter->attempt != attempt)
        return;
    auto waiter = std::move(session->punchReadyWaiter->waiter);
    session->punchReadyWaiter.reset();
    waiter->resume(std::nullopt);
}

Task<> KXViewerSessionController::handleSignalingReconnected() {
    if (activeSession_) {
        const std::string sessionId = activeSession_->sessionId;
        log("viewer session_heartbeat_sent session=" + shortId(sessionId) +
            " reason=signaling_reconnected");
        co_await sendSignalingBody(SessionHeartbeatBody{sessionId});
        co_return;
    }
    if (!pendingDeferredSessionEnd_) co_return;
    DeferredSessionEnd deferred = *pendingDeferredSessionEnd_;
    const std::string reasonText(wireString(deferred.reason));
    std::vector<std::uint64_t> unsent;
    co_await sendRelayReleases(deferred.unsentRelayReleases, reasonText, &unsent);
    bool reported = deferred.endReported;
    if (!reported)
        reported = co_await sendSignalingBody(
            SessionEndedBody{deferred.sessionId, reasonText, deferred.endedAtMs, true});
    // Only the entry this call sent is changed; a newer one stays as it is.
    if (!pendingDeferredSessionEnd_ || pendingDeferredSessionEnd_->sessionId != deferred.sessionId)
        co_return;
    if (reported && !deferred.endReported)
        log("viewer session_ended_deferred_sent session=" + shortId(deferred.sessionId) +
            " reason=" + reasonText);
    if (reported && unsent.empty()) {
        pendingDeferredSessionEnd_.reset();
    } else {
        pendingDeferredSessionEnd_->endReported = reported;
        pendingDeferredSessionEnd_->unsentRelayReleases = std::move(unsent);
    }
}

// ---------------------------------------------------------------- data channels

void KXViewerSessionController::handleDataChannelOpen(std::string label, std::string sessionId) {
    if (!sessionWithId(sessionId) || label != "control") return;
    sendControl(ControlChannelMessage::hello(
        ControlHello{sessionId, DeviceRole::viewer, config_.appVersion, helloCaps}));
    sendControl(
        ControlChannelMessage::videoPrefs(ControlVideoPrefs{VideoQualityMode::clarity, 60, 3024}));
    startStatsLoop(sessionId);
}

void KXViewerSessionController::handleRemoteVideoFrame(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) return;
    session->renderFramesInWindow += 1;
    session->lastFrameAtMs = deps_.monotonicNowMs();
    if (session->firstFrameRecorded) return;
    session->firstFrameRecorded = true;
    const std::int64_t elapsed = wallNow() - session->startTimeMs;
    if (currentPhase_.value != ViewerSessionPhase::Case::inputReady)
        setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::firstFrame),
                 session->startTimeMs);
    emit(viewerevent::FirstFrame{elapsed});
}

Task<> KXViewerSessionController::handleDataChannelMessage(std::string label,
                                                           std::vector<std::uint8_t> data,
                                                           bool isBinary, std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (label == "control") {
        std::optional<ControlChannelMessage> message;
        try {
            message.emplace(KXJSONCoding::decode<ControlChannelMessage>(text));
        } catch (const std::exception&) {
            co_return;
        }
        using K = ControlChannelKind;
        switch (message->kind()) {
            case K::hostState: {
                const auto& state = *message->get<K::hostState>();
                session->grants = state.grants;
                const bool wasReady = std::exchange(session->inputReadyRecorded, true);
                const std::int64_t start = session->startTimeMs;
                emit(viewerevent::HostState{state});
                if (!wasReady) {
                    const std::int64_t now = wallNow();
                    setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::inputReady), start);
                    emit(viewerevent::InputReady{now - start});
                }
                break;
            }
            case K::permChanged: {
                const auto& change = *message->get<K::permChanged>();
                session->grants = change.grants;
                if (!change.grants.mic && session->micEnabled) applyMicOffLocally(*session);
                emit(viewerevent::PermissionsChanged{change});
                break;
            }
            case K::notice:
                emit(viewerevent::Notice{*message->get<K::notice>()});
                break;
            case K::stats:
                emit(viewerevent::Stats{*message->get<K::stats>(), true});
                break;
            case K::end: {
                const ControlEnd end = *message->get<K::end>();
                co_await disconnect(end.reason, true, false, end.peerName);
                break;
            }
            case K::fileOffer:
            case K::fileAccept:
            case K::fileReject:
            case K::fileEnd:
            case K::fileResult:
            case K::fileCancel:
                emit(viewerevent::FileControl{*message});
                break;
            case K::unlockScreenResult:
                emit(viewerevent::ScreenUnlockResult{*message->get<K::unlockScreenResult>()});
                break;
            default:
                break;
        }
    } else if (label == "clip") {
        std::optional<ClipChannelMessage> message;
        try {
            message.emplace(KXJSONCoding::decode<ClipChannelMessage>(text));
        } catch (const std::exception&) {
            co_return;
        }
        emit(viewerevent::Clipboard{std::move(*message)});
    } else if (label.starts_with("file-") && isBinary) {
        emit(viewerevent::FileChunk{label.substr(5), std::move(data)});
    }
}

// ---------------------------------------------------------------- statistics

void KXViewerSessionController::startStatsLoop(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) return;
    if (session->statsTask) session->statsTask->cancel();
    CancelToken token;
    session->statsTask = token;
    spawnCatching(actorExecutor(), statsLoop(weakSelf(this), sessionId, token, &timers_),
                  "viewer stats loop");
}

// Ends when cancelled or when the controller is gone; holds it only during a tick.
Task<> KXViewerSessionController::statsLoop(std::weak_ptr<KXViewerSessionController> weak,
                                            std::string sessionId, CancelToken cancel,
                                            Timers* timers) {
    while (co_await sleepFor(*timers, 2000, cancel)) {
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->collectStats(sessionId);
    }
}

Task<> KXViewerSessionController::collectStats(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    std::shared_ptr<WebRTCEngine> engine = session->webrtc;
    WebRTCEngineStats stats;
    try {
        stats = co_await engine->collectStats();
    } catch (const std::exception&) {
        co_return;
    }
    session = sessionWithId(sessionId);
    if (!session) co_return;
    // Intervals on the monotonic clock: a wall-clock step must not skew the rates.
    const std::int64_t now = monoNow();
    const double interval = session->lastStatsAtMs <= 0
                                ? 2.0
                                : std::max(0.2, double(now - session->lastStatsAtMs) / 1000.0);
    const std::uint64_t bytesDelta = stats.videoBytesReceived >= session->lastVideoBytesRecv
                                         ? stats.videoBytesReceived - session->lastVideoBytesRecv
                                         : 0;
    const std::int64_t lostDelta = stats.videoPacketsLost - session->lastVideoPacketsLost;
    const std::uint64_t recvDelta = stats.videoPacketsReceived >= session->lastVideoPacketsRecv
                                        ? stats.videoPacketsReceived - session->lastVideoPacketsRecv
                                        : 0;
    const double lost = double(std::max<std::int64_t>(0, lostDelta));
    const double total = double(recvDelta) + lost;
    const double lossPct = total > 0 ? std::min(100.0, lost / total * 100.0) : 0.0;
    const double bitrateKbps = double(bytesDelta) * 8 / 1000 / interval;
    const double renderFps = double(session->renderFramesInWindow) / interval;
    session->renderFramesInWindow = 0;
    session->lastStatsAtMs = now;
    session->lastVideoBytesRecv = stats.videoBytesReceived;
    session->lastVideoPacketsRecv = stats.videoPacketsReceived;
    session->lastVideoPacketsLost = stats.videoPacketsLost;
    session->statsTickCount += 1;

    SessionStatsPayload payload;
    payload.pathKind = session->lastPathKind;
    payload.family = session->lastPathFamily;
    payload.rttMs = stats.currentRoundTripTimeMs.value_or(session->lastRttMs);
    payload.lossPct = lossPct;
    payload.bytesSent = TrafficCategoryBytes{stats.videoBytesSent, stats.audioBytesSent, 0, 0};
    payload.bytesRecv =
        TrafficCategoryBytes{stats.videoBytesReceived, stats.audioBytesReceived, 0, 0};
    payload.decodeFps = stats.videoFps;
    payload.renderFps = renderFps;
    payload.width = stats.videoWidth;
    payload.height = stats.videoHeight;
    payload.bitrateKbps = bitrateKbps;
    payload.thermalState = ThermalStateLevel::nominal;
    payload.packetsLost = stats.videoPacketsLost;
    payload.jitterMs = stats.videoJitterMs;
    payload.freezeCount = stats.videoFreezeCount;
    payload.totalFreezesDurationSec = stats.videoTotalFreezesDurationSec;
    if (stats.availableOutgoingBitrateBps)
        payload.availableOutgoingBitrateKbps = *stats.availableOutgoingBitrateBps / 1000;

    const std::int64_t tick = session->statsTickCount;
    if (tick % 5 == 0)
        log("viewer stats path=" + std::string(wireString(payload.pathKind)) +
            " bitrateKbps=" + std::to_string(static_cast<std::int64_t>(bitrateKbps)) + " fps=" +
            formatted("%.1f", payload.decodeFps) + " rttMs=" + formatted("%.1f", payload.rttMs) +
            " lossPct=" + formatted("%.2f", lossPct) +
            " pktsLost=" + std::to_string(stats.videoPacketsLost) +
            " jitterMs=" + formatted("%.1f", stats.videoJitterMs.value_or(0)) +
            " freezes=" + std::to_string(stats.videoFreezeCount) + " freezeDurS=" +
            formatted("%.2f", stats.videoTotalFreezesDurationSec) + " availOutKbps=" +
            std::to_string(
                static_cast<std::int64_t>(stats.availableOutgoingBitrateBps.value_or(0) / 1000)));
    if (tick % 30 == 0) co_await sendSignalingBody(SessionHeartbeatBody{sessionId});
    emit(viewerevent::Stats{payload});
}

// ---------------------------------------------------------------- messaging primitives

bool KXViewerSessionController::sendOnChannel(const std::string& label, const std::string& text) {
    if (!activeSession_) return false;
    try {
        activeSession_->webrtc->sendText(text, label);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <class Message>
bool KXViewerSessionController::sendJSON(const std::string& label, const Message& message) {
    if (!activeSession_) return false;
    std::string text;
    try {
        text = KXJSONCoding::makeEncoder().encode(message);
    } catch (const std::exception&) {
        return false;
    }
    return sendOnChannel(label, text);
}

bool KXViewerSessionController::sendControl(const ControlChannelMessage& message) {
    return sendJSON("control", message);
}

bool KXViewerSessionController::sendInput(const InputChannelMessage& message) {
    return sendJSON("input", message);
}

bool KXViewerSessionController::sendPointer(const PointerChannelMessage& message) {
    return sendJSON("pointer", message);
}

Task<> KXViewerSessionController::sendSealed(SealedMessage message) {
    if (!activeSession_) co_return;
    // The shared cell advances in place: whatever waits meanwhile sees the new counter.
    const SealedEnvelope envelope = activeSession_->sealed->seal(message);
    const std::string hostId = activeSession_->host.deviceId;
    JSONValue value = KXJSONCoding::toJSONValue(PeerPayload(envelope));
    // A stalled connection must not hold the caller (a recovery, a plan) past the deadline:
    // it throws DeadlineExceeded like any failed send.
    co_await withDeadline(
        deps_.transport->send(PeerSendBody{hostId, std::move(value)}, std::nullopt), timers_,
        secondsToMs(config_.signalingSendDeadlineSeconds));
}

void KXViewerSessionController::setPhase(ViewerSessionPhase phase, std::int64_t sinceMs) {
    currentPhase_ = phase;
    const std::int64_t elapsed = std::max<std::int64_t>(0, wallNow() - sinceMs);
    emit(viewerevent::Phase{phase, elapsed});
}

// ---------------------------------------------------------------- outgoing traffic

bool KXViewerSessionController::controlGranted() const {
    return activeSession_ && activeSession_->grants.access == AccessLevel::control;
}

// The local steps of switching the microphone off: no sample reaches the engine after this.
void KXViewerSessionController::applyMicOffLocally(ActiveViewerSession& session) {
    session.micEnabled = false;
    directMicIngress_->setEnabled(false);
    if (auto device = session.webrtc->customAudioDevice()) device->clearRecordedQueue();
    if (session.webrtc->hasLocalAudioTrack()) session.webrtc->setLocalAudioEnabled(false);
}

void KXViewerSessionController::enterBackgroundOrInterrupt() {
    if (!activeSession_) return;
    sendInput(InputChannelMessage::releaseAll());
    if (!activeSession_->micEnabled) return;
    applyMicOffLocally(*activeSession_);
    sendControl(ControlChannelMessage::micState(ControlToggle{false}));
}

void KXViewerSessionController::sendPointerMove(double x, double y, std::uint64_t seq) {
    if (controlGranted()) sendPointer(PointerChannelMessage::move(PointerMoveMessage{x, y, seq}));
}

void KXViewerSessionController::sendPointerRelative(double dx, double dy, std::uint64_t seq) {
    if (controlGranted())
        sendPointer(PointerChannelMessage::relative(PointerRelativeMessage{dx, dy, seq}));
}

void KXViewerSessionController::sendMouseButton(MouseButton button, bool down, double x, double y,
                                                std::int64_t clicks) {
    if (controlGranted())
        sendInput(InputChannelMessage::btn(MouseButtonMessage{button, down, x, y, clicks}));
}

void KXViewerSessionController::sendScroll(double dx, double dy, ScrollUnit unit, ScrollPhase phase,
                                           double x, double y) {
    if (controlGranted())
        sendInput(InputChannelMessage::scroll(ScrollMessage{dx, dy, unit, phase, x, y}));
}

void KXViewerSessionController::sendKey(std::uint32_t hid, bool down) {
    if (controlGranted()) sendInput(InputChannelMessage::key(KeyMessage{hid, down}));
}

void KXViewerSessionController::sendModifiers(ModifiersMessage modifiers) {
    if (controlGranted()) sendInput(InputChannelMessage::mods(modifiers));
}

void KXViewerSessionController::sendText(std::string text) {
    if (controlGranted() && !text.empty())
        sendInput(InputChannelMessage::text(TextInputMessage{std::move(text)}));
}

void KXViewerSessionController::sendReleaseAll() {
    sendInput(InputChannelMessage::releaseAll());
}

bool KXViewerSessionController::sendUnlockScreen(std::string password) {
    if (!controlGranted() || password.empty()) return false;
    return sendControl(
        ControlChannelMessage::unlockScreen(ControlUnlockScreen{std::move(password)}));
}

void KXViewerSessionController::selectDisplay(std::string displayId) {
    sendControl(ControlChannelMessage::displaySelect(ControlDisplaySelect{std::move(displayId)}));
}

void KXViewerSessionController::setVideoPrefs(VideoQualityMode mode, std::int64_t maxFps,
                                              std::optional<std::int64_t> maxWidth) {
    sendControl(ControlChannelMessage::videoPrefs(ControlVideoPrefs{mode, maxFps, maxWidth}));
}

void KXViewerSessionController::setAudioDownlinkEnabled(bool enabled) {
    if (!activeSession_) return;
    activeSession_->downlinkAudioEnabled = enabled;
    activeSession_->webrtc->setRemoteAudioEnabled(enabled);
    sendControl(ControlChannelMessage::audioDownlink(ControlToggle{enabled}));
}

bool KXViewerSessionController::setMicEnabled(bool enabled) {
    if (!activeSession_) return false;
    ActiveViewerSession& session = *activeSession_;
    if (enabled && !session.grants.mic) return false;
    if (enabled) {
        session.micEnabled = true;
        directMicIngress_->setEnabled(true);
        if (session.webrtc->hasLocalAudioTrack()) session.webrtc->setLocalAudioEnabled(true);
    } else {
        applyMicOffLocally(session);
    }
    sendControl(ControlChannelMessage::micState(ControlToggle{enabled}));
    return true;
}

void KXViewerSessionController::enqueueLocalMicFloat32(const float* samples,
                                                       std::int32_t frameCount,
                                                       std::int32_t channels) {
    if (!activeSession_ || !activeSession_->micEnabled || !samples || frameCount <= 0 ||
        channels <= 0)
        return;
    if (auto device = activeSession_->webrtc->customAudioDevice())
        device->enqueueRecordedFloat32Samples(samples, frameCount, channels);
}

bool KXViewerSessionController::sendClipboard(ClipChannelMessage message) {
    return activeSession_ && activeSession_->grants.clipboard && sendJSON("clip", message);
}

bool KXViewerSessionController::sendFileControl(ControlChannelMessage message) {
    return activeSession_ && activeSession_->grants.files && sendControl(message);
}

Task<> KXViewerSessionController::sendFileChunk(std::string tid, std::vector<std::uint8_t> data) {
    // Checked again after each wait: the session may have ended or the grant been withdrawn.
    auto check = [this](const std::optional<std::string>& expected) {
        if (!activeSession_ || (expected && activeSession_->sessionId != *expected))
            throw WebRTCEngineError(webrtc::InvalidState{"No active session"});
        if (!activeSession_->grants.files)
            throw WebRTCEngineError(webrtc::InvalidState{"File transfer not granted"});
    };
    check(std::nullopt);
    const std::string sessionId = activeSession_->sessionId;
    std::shared_ptr<WebRTCEngine> engine = activeSession_->webrtc;
    const std::string label = "file-" + tid;
    co_await engine->openDataChannel(label, true, std::nullopt, 5000);
    check(sessionId);
    co_await engine->waitForBufferedAmount(label, 1048576, 30000);
    check(sessionId);
    engine->sendData(data, label, true);
}

Task<> KXViewerSessionController::flushFileChannel(std::string tid) {
    if (!activeSession_) co_return;
    std::shared_ptr<WebRTCEngine> engine = activeSession_->webrtc;
    co_await engine->waitForBufferedAmount("file-" + tid, 0, 30000);
}

void KXViewerSessionController::closeFileChannel(std::string tid) {
    if (activeSession_) activeSession_->webrtc->closeDataChannel("file-" + tid);
}

}  // namespace kx
