#include "KXSession/SessionControllers/KXViewerSessionController.hpp"

#include <algorithm>

#include "KXSession/SessionControllers/ConfiguredDuration.hpp"
#include "KXSession/SessionControllers/ViewerControllerInternals.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "runtime/WithDeadline.hpp"

namespace kx {

using namespace viewercontroller;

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

}  // namespace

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

void KXViewerSessionController::setPhase(ViewerSessionPhase phase, std::int64_t sinceMs) {
    currentPhase_ = phase;
    const std::int64_t elapsed = std::max<std::int64_t>(0, wallNow() - sinceMs);
    emit(viewerevent::Phase{phase, elapsed});
}

}  // namespace kx
