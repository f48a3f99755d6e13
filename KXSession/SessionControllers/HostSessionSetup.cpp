// The host's session setup: the probe (or the cached preprobe), the wait for the previous
// session's end, the re-check before installation, the engine, bridge and path manager wired
// to the ordered inbox, the session record, the early sealed messages and the signed accept.

#include <algorithm>
#include <exception>
#include <utility>

#include "KXSession/SessionControllers/HostControllerInternals.hpp"
#include "KXSession/UUID.hpp"
#include "net/HolePunchEngine.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

using namespace hostcontroller;

// ---------------------------------------------------------------- session setup

void KXHostSessionController::attachEngineCallbacks(const std::string& sessionId,
                                                    const std::shared_ptr<WebRTCEngine>& engine) {
    std::weak_ptr<ActorBox<KXHostSessionController>> box = box_;
    engine->callbacks().setOnDataChannelOpen([box, sessionId](const std::string& label) {
        if (auto alive = box.lock())
            // A channel's open and its messages share one queue: a message never overtakes
            // the open it follows.
            postOrdered(alive, channelSource(label),
                        [sessionId, label](KXHostSessionController& self) {
                            return self.handleDataChannelOpen(label, sessionId);
                        });
    });
    engine->callbacks().setOnDataChannelMessage(
        [box, sessionId](const std::string& label, const std::vector<std::uint8_t>& bytes,
                         bool isBinary) {
            if (auto alive = box.lock())
                postOrdered(alive, channelSource(label),
                            [sessionId, label, bytes, isBinary](KXHostSessionController& self) {
                                return self.handleDataChannelMessage(label, bytes, isBinary,
                                                                     sessionId);
                            });
        });
}

Task<> KXHostSessionController::setUpSession(AcceptedRequest accepted) {
    const std::string sessionId = accepted.sessionId;
    const std::string viewerId = accepted.viewerId;

    auto [reflectors, publicStun] = co_await serverStunLists(*deps_.transport);
    std::optional<LocalProbeContext> context = takeCachedPreprobe();
    lastConnectUsedPreprobe_ = context.has_value();
    if (!context)
        context = co_await probeLocalNetwork(1, config_.loopbackOnlyForTesting, reflectors,
                                             publicStun, deps_.probeEnvironment);

    // The previous session's end is told before this session starts. The wait is bounded by
    // the stop's own bounded waits (two sends, its punch runs and the log entry), so a stuck
    // stop cannot hold the new session forever.
    const std::int64_t stopBoundMs =
        3 * deadlineMs() + static_cast<std::int64_t>(HolePunchEngine::maxRunSeconds * 1000) + 10000;
    while (runningStop_ && !runningStop_->isCancelled())
        if (co_await sleepFor(timers_, stopBoundMs, *runningStop_)) break;

    // Re-checked right before installation: a cancel, takeover, pause, permission loss or
    // revocation during the probe or the wait above wins.
    std::optional<SessionEndReason> failure =
        context ? reservationProblem(sessionId, viewerId) : SessionEndReason::internal;

    std::shared_ptr<LoopbackBridge> bridge;
    std::shared_ptr<WebRTCEngine> engine;
    if (!failure) {
        try {
            bridge = std::make_shared<LoopbackBridge>();
            engine = deps_.engineFactory->makeEngine(
                WebRTCEngineConfiguration::forSession(DeviceRole::host));
            if (!engine) failure = SessionEndReason::internal;
        } catch (const std::exception&) {
            failure = SessionEndReason::internal;
        }
    }
    if (failure) {
        if (bridge) bridge->stop();
        if (engine) engine->close();
        if (context) context->closeAll();
        if (reservationHolds(sessionId)) reservation_.reset();
        co_await sendReject(sessionId, viewerId, *failure, std::nullopt);
        co_return;
    }

    std::shared_ptr<PathManager> pathManager =
        deps_.makePathManager(DeviceRole::host, accepted.keys, deps_.monotonicNowMs);
    std::weak_ptr<PathManager> weakManager = pathManager;
    std::weak_ptr<LoopbackBridge> weakBridge = bridge;
    bridge->start([weakManager](std::vector<std::uint8_t> bytes) {
        if (auto manager = weakManager.lock()) manager->sendDataPayload(bytes);
    });
    std::weak_ptr<ActorBox<KXHostSessionController>> box = box_;
    auto onData = [weakBridge](std::vector<std::uint8_t> bytes) {
        if (auto alive = weakBridge.lock()) alive->sendToWebRTC(bytes);
    };
    // Events carry the session id they belong to, and keep their order through the inbox.
    auto onEvent = [box, sessionId](const PathManagerEvent& event) {
        if (auto alive = box.lock())
            postOrdered(alive, kPathSource, [sessionId, event](KXHostSessionController& self) {
                return self.handlePathEvent(sessionId, event);
            });
    };
    if (config_.pathManagerThreads)
        pathManager->start(onData, onEvent);
    else
        pathManager->startDriven(onData, onEvent);

    reservation_.reset();
    cancelledSetups_.erase(sessionId);
    const std::shared_ptr<CustomAudioDevice> audioDevice = engine->customAudioDevice();
    activeSession_.emplace(ActiveHostSession{
        .sessionId = sessionId,
        .viewerId = viewerId,
        .viewerName = accepted.viewerName,
        .keys = accepted.keys,
        .grants = accepted.grants,
        .sealed = SealedChannel(sessionId, DeviceRole::host, deviceId_, viewerId, accepted.keys),
        .interfaceName = context->interfaceName,
        .primarySocket = std::move(context->primarySocket),
        .lanSocket = std::move(context->lanSocket),
        .ipv6Socket = std::move(context->ipv6Socket),
        .stunDescriptors = context->stunDescriptors,
        .pathManager = pathManager,
        .bridge = bridge,
        .webrtc = engine,
        .localNetInfo = context->netInfo,
    });
    directAudioIngress_.set(audioDevice, true);
    directPlayoutBridge_.set(audioDevice);
    directVideoIngress_.set(engine);
    attachEngineCallbacks(sessionId, engine);

    const NetInfoBody& info = activeSession_->localNetInfo;
    log("host net_info_ready iface=" + context->interfaceName.value_or("none") + " lanCount=" +
        std::to_string(info.lan.size()) + " v6Count=" + std::to_string(info.ipv6.size()) +
        " nat=" + std::string(wireString(info.mapping.kind)) +
        " spread=" + std::to_string(info.mapping.portSpread) +
        " egress=" + redactedAddressList(info.mapping.egressIps) +
        " vpn=" + (info.iface.vpnActive ? "true" : "false"));

    // Started is told before anything can end the session, and its log entry is queued
    // before any end entry.
    emit(hostevent::SessionStarted{sessionId, viewerId, accepted.viewerName, accepted.grants});
    CancelToken watchdog;
    activeSession_->negotiationWatchdog = watchdog;
    spawnCatching(
        actorExecutor(),
        noPathWatchdog(
            weakSelf(this), sessionId, watchdog, &timers_, toMs(config_.negotiationWatchdogSeconds),
            [](const ActiveHostSession& session) {
                return session.negotiationWatchdog.has_value();
            },
            "host negotiation_timeout session=" + shortId(sessionId)),
        "host negotiation watchdog");
    const bool control = accepted.grants.access == AccessLevel::control;
    ConnectionLogEntry entry;
    entry.id = UUID::random();
    entry.timestampMs = deps_.wallNowMs();
    entry.deviceId = viewerId;
    entry.deviceName = accepted.viewerName;
    entry.summary = std::string("sessionStarted:") + (control ? "control" : "view");
    entry.eventKind = ConnectionLogEventKind::sessionStarted;
    entry.access = control ? AccessLevel::control : AccessLevel::view;
    co_await appendLogBounded(std::move(entry));

    // Early sealed messages of this session, in arrival order.
    while (sessionWithId(sessionId)) {
        auto it = std::find_if(buffered_.begin(), buffered_.end(), [&](const BufferedEnvelope& e) {
            return e.envelope.sessionId == sessionId;
        });
        if (it == buffered_.end()) break;
        BufferedEnvelope early = std::move(*it);
        buffered_.erase(it);
        co_await handleSealedEnvelope(std::move(early.envelope), std::move(early.senderId));
    }
    if (!sessionWithId(sessionId)) co_return;

    co_await sendPeerPayload(viewerId, PeerPayload(accepted.accept));
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    co_await sendSealed(SealedMessage::netInfo(session->localNetInfo));
}

}  // namespace kx
